#include "fetch/fetch_run.h"

#include <algorithm>
#include <utility>

#include "base/errors.h"
#include "base/url.h"
#include "fetch/companion_files.h"
#include "net/media_address.h"
#include "net/retry.h"
#include "os/file_io.h"
#include "os/http_backend.h"

namespace indir {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr std::uint64_t kMaxRangeSize = 10 << 20;
constexpr int kMaxConnections = 4;

Trouble trouble_of(const TransferFailure& failure) {
  if (failure.permanent) return Trouble::kLasting;
  return failure.no_answer ? Trouble::kNoAnswer : Trouble::kPassing;
}

// The one byte a run that learns the stream's size asks for.
constexpr ByteRange kFirstByte{0, 1};

// The pieces still to fetch: the part file's gaps, or the first byte when the size is unknown.
std::vector<ByteRange> gaps_of(const std::optional<PartFile>& part) {
  return part ? part->missing() : std::vector<ByteRange>{kFirstByte};
}

std::optional<PartFile> open_part(const std::filesystem::path& path,
                                  std::optional<std::uint64_t> total,
                                  const FetchEnvironment& environment) {
  if (!total) return std::nullopt;
  Clock* clock = environment.clock;
  return PartFile(
      part_path(path), *total, environment.boot, [clock] { return clock->now(); },
      *environment.storage);
}

}  // namespace

int fetch_connections(const MediaFetchSettings& settings) {
  return std::clamp(settings.connections, 1, kMaxConnections);
}

FetchRun::FetchRun(const MediaFetchSettings& settings, FetchEnvironment environment,
                   std::filesystem::path path, std::optional<std::uint64_t> total,
                   LocationState locations)
    : settings_(settings),
      environment_(std::move(environment)),
      path_(std::move(path)),
      total_(total.value_or(0)),
      probing_(!total),
      part_(open_part(path_, total, environment_)),
      schedule_(gaps_of(part_), std::clamp<std::uint64_t>(settings.range_size, 1, kMaxRangeSize),
                fetch_connections(settings), {settings.retry, settings.give_up},
                *environment_.network, environment_.clock->now(),
                [clock = environment_.clock] { return clock->unit_random(); }),
      locations_(std::move(locations)),
      transfers_(static_cast<std::size_t>(fetch_connections(settings))) {}

void FetchRun::finish() {
  if (!part_) return;
  part_->finish();
  const std::filesystem::path part = part_path(path_);
  // A rename that fails keeps the record, and with it the download, for the next run.
  environment_.storage->rename_file(part, path_, true);
  remove_record(part, *environment_.storage);
}

void FetchRun::keep() noexcept {
  if (part_) part_->keep();
}

void FetchRun::discard() noexcept {
  if (!part_) return;
  part_.reset();  // closes the part file before its name goes
  remove_download(path_, *environment_.storage);
}

AnswerCheck FetchRun::check(const Transfer& transfer, const AnswerStatus& status) {
  if (!probing_) return check_answer(status, transfer.headers, transfer.piece.range, total_);
  // The size comes with the first byte; its answer must be that byte and name the whole.
  const auto range = parse_content_range(transfer.headers.content_range);
  if (status.status != 206 || !range || range->first != 0) {
    return check_answer(status, transfer.headers, kFirstByte, 1);
  }
  return check_answer(status, transfer.headers, kFirstByte, range->total);
}

std::optional<TransferRequest> FetchRun::next_transfer(int slot) {
  Transfer& transfer = transfers_.at(static_cast<std::size_t>(slot));
  if (transfer.running) return std::nullopt;
  if (!transfer.busy) {
    // A fresh address on its way serves the pieces that wait for it.
    locations_.poll();
    locations_.renew_if_expired(held(), total_);
    if (locations_.renewing()) return std::nullopt;
    const auto piece = schedule_.take_ready(environment_.clock->now());
    if (!piece) return std::nullopt;
    transfer.busy = true;
    transfer.piece = *piece;
    transfer.url = locations_.current().url;
    transfer.redirects = 0;
  }
  return start(transfer);
}

TransferRequest FetchRun::start(Transfer& transfer) {
  transfer.running = true;
  transfer.next = transfer.piece.range.start;
  transfer.generation = locations_.generation();
  transfer.window_start = environment_.clock->now();
  transfer.window_bytes = 0;
  transfer.headers = {};
  transfer.check.reset();
  transfer.discarded = 0;
  return {transfer.url, transfer.piece.range, locations_.current().user_agent};
}

void FetchRun::on_status_line(int slot) {
  // Only the last answer's headers describe the body.
  transfers_.at(static_cast<std::size_t>(slot)).headers = {};
  environment_.network->note_answer();
}

void FetchRun::on_header(int slot, std::string_view name, std::string_view value) {
  transfers_.at(static_cast<std::size_t>(slot)).headers.take(name, value);
}

bool FetchRun::on_body(int slot, const AnswerStatus& status, const char* data, std::size_t size) {
  Transfer& t = transfers_.at(static_cast<std::size_t>(slot));
  if (!t.check) t.check = check(t, status);
  if (t.check->verdict == BodyVerdict::kDiscard) {
    // An error page is read only this far: its text is of no use, and it must not run forever.
    t.discarded += size;
    return t.discarded <= kErrorBodyCap;
  }
  if (t.check->verdict == BodyVerdict::kRefuse) return false;
  if (size > t.piece.range.end - t.next) {
    t.check = {BodyVerdict::kRefuse, std::string(kLongerThanAsked)};
    return false;
  }
  if (probing_) {
    learned_total_ = parse_content_range(t.headers.content_range)->total;
  } else {
    part_->write_at(t.next, data, size);
  }
  t.next += size;
  locations_.progress(t.generation, size);
  // A byte now and then is no progress: only a window's worth of bytes counts.
  t.window_bytes += size;
  if (t.window_bytes >= settings_.stall_bytes) {
    t.window_start = environment_.clock->now();
    t.window_bytes = 0;
    schedule_.progress(t.window_start);
  }
  return true;
}

void FetchRun::on_end(int slot, const AnswerStatus& status,
                      const std::optional<TransferFailure>& failure) {
  Transfer& transfer = transfers_.at(static_cast<std::size_t>(slot));
  transfer.running = false;
  transfer.busy = false;
  if (!transfer.check && !failure && classify(status.status) == AnswerKind::kSuccess) {
    // An answer without a body still has to be the right one.
    transfer.check = check(transfer, status);
  }
  if (transfer.check && transfer.check->verdict == BodyVerdict::kRefuse) return refused(transfer);
  // Every byte of the piece is here: whatever the connection did next changes nothing.
  if (transfer.check && transfer.check->verdict == BodyVerdict::kWrite &&
      transfer.next == transfer.piece.range.end) {
    return complete(transfer);
  }
  conclude_status(transfer, status.status, failure);
}

void FetchRun::conclude_status(Transfer& transfer, long status,
                               const std::optional<TransferFailure>& failure) {
  const AnswerKind kind = classify(status);
  if (kind == AnswerKind::kRedirect) {
    transfer.url =
        locations_.redirect_target(transfer.url, transfer.headers.location, transfer.redirects);
    ++transfer.redirects;
    transfer.busy = true;  // next_transfer() starts it again at once
    return;
  }
  if (kind == AnswerKind::kRefused) return after_forbidden(transfer);
  const std::string refused_text =
      host_for_messages(transfer.url) + " parçayı vermedi (HTTP " + std::to_string(status) + ")";
  if (kind == AnswerKind::kBusy || kind == AnswerKind::kPassing) {
    return retry(transfer, refused_text, trouble_of(kind),
                 parse_retry_after(transfer.headers.retry_after));
  }
  if (kind == AnswerKind::kLasting && status >= 400) {
    throw SiteError("video sunucusu " + refused_text);
  }
  if (failure) return retry(transfer, failure->text, trouble_of(*failure), std::nullopt);
  if (transfer.next < transfer.piece.range.end) {
    return retry(transfer, host_for_messages(transfer.url) + ": parça eksik geldi",
                 Trouble::kPassing, std::nullopt);
  }
  complete(transfer);
}

void FetchRun::complete(Transfer& transfer) {
  if (probing_) {
    total_ = learned_total_;
  } else {
    part_->range_complete(transfer.piece.range);
  }
  schedule_.progress(environment_.clock->now());
}

/// Nothing of a refused answer is trusted, even what fitted the range.
void FetchRun::refused(Transfer& transfer) {
  if (part_) part_->forget({transfer.piece.range.start, transfer.next});
  transfer.next = transfer.piece.range.start;
  retry(transfer, host_for_messages(transfer.url) + ": " + transfer.check->refusal,
        Trouble::kPassing, std::nullopt);
}

void FetchRun::retry(Transfer& transfer, const std::string& reason, Trouble trouble,
                     std::optional<std::chrono::seconds> told) {
  schedule_.retry(transfer.piece, transfer.next, reason, trouble, told, environment_.clock->now());
}

/// A 403 means the address is spent: one fresh location serves every transfer.
void FetchRun::after_forbidden(Transfer& transfer) {
  const std::string reason = host_for_messages(transfer.url) + " erişimi reddetti (HTTP 403)";
  schedule_.put_back(transfer.piece, transfer.next, reason, environment_.clock->now());
  locations_.after_forbidden(transfer.generation, reason, held(), total_);
}

std::optional<TransferFailure> FetchRun::stall(int slot) const {
  const Transfer& t = transfers_.at(static_cast<std::size_t>(slot));
  if (!t.running || environment_.clock->now() - t.window_start < seconds(settings_.stall_seconds)) {
    return std::nullopt;
  }
  const std::string host = host_for_messages(t.url);
  return TransferFailure{t.window_bytes == 0
                             ? stall_text(host, settings_.stall_seconds)
                             : slow_text(host, settings_.stall_seconds, settings_.stall_bytes),
                         false};
}

int FetchRun::in_flight() const {
  return static_cast<int>(std::count_if(transfers_.begin(), transfers_.end(),
                                        [](const Transfer& t) { return t.running; }));
}

void FetchRun::tick() {
  if (const int status = environment_.clock->stop_status()) throw Interrupted(status);
  // The wait for a fresh address is the site's, not the pieces': it is not held against them.
  if (locations_.poll()) schedule_.progress(environment_.clock->now());
  // A stream already whole waits for the others of its group; that is no lack of progress.
  if (!done() && !locations_.renewing()) schedule_.check_give_up(environment_.clock->now());
  if (part_) part_->checkpoint_if_due();
}

bool FetchRun::done() const {
  return schedule_.empty() && std::none_of(transfers_.begin(), transfers_.end(),
                                           [](const Transfer& t) { return t.busy; });
}

milliseconds FetchRun::wait() const {
  const auto waiting = [](const Transfer& t) { return t.busy && !t.running; };
  if (std::any_of(transfers_.begin(), transfers_.end(), waiting)) return milliseconds(0);
  const auto idle = [](const Transfer& t) { return !t.busy; };
  if (std::none_of(transfers_.begin(), transfers_.end(), idle)) return kIdlePoll;
  // Pieces ready to go wait for the fresh address all the same; the driver looks again soon.
  if (locations_.renewing()) return kIdlePoll;
  return schedule_.wait(environment_.clock->now(), kIdlePoll);
}

}  // namespace indir
