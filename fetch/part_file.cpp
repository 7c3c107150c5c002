#include "fetch/part_file.h"

#include <algorithm>
#include <utility>

#include "base/errors.h"
#include "base/text.h"
#include "fetch/companion_files.h"
#include "fetch/part_format.h"

namespace indir {
namespace {

namespace fs = std::filesystem;

// Recording progress bounds what a crash costs. Where records are bound to the machine's start
// they cost next to nothing; elsewhere each waits for the disk.
constexpr std::chrono::milliseconds kCheckpointEvery{500};
constexpr std::uint64_t kCheckpointBytes = 16 << 20;

// A record that cannot be written (on Windows a scanner may hold the record for a moment) is
// tried again at the next due time; only one that has failed for this long ends the download.
// Meanwhile a crash would cost what arrived since the last record, fetched again by the next run;
// a minute outlasts any passing hold and still tells the user soon of a disk that refuses.
constexpr std::chrono::seconds kRecordFailingLimit{60};

// Room kept for the record's next version: far more than any record of ours needs.
constexpr std::size_t kSpareBytes = 16 << 10;

constexpr std::string_view kHexDigits = "0123456789abcdef";

/// The lines of `text`; a last line without a newline counts as a line.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto at = text.find('\n');
    lines.push_back(text.substr(0, at));
    text = at == std::string_view::npos ? std::string_view() : text.substr(at + 1);
  }
  return lines;
}

/// "A B": two decimal numbers apart by one blank.
std::optional<std::pair<std::uint64_t, std::uint64_t>> parse_pair(std::string_view line) {
  const auto blank = line.find(' ');
  if (blank == std::string_view::npos) return std::nullopt;
  const auto first = parse_count(line.substr(0, blank));
  const auto second = parse_count(line.substr(blank + 1));
  if (!first || !second) return std::nullopt;
  return std::pair{*first, *second};
}

/// Exactly 16 lower-case hex digits.
std::optional<std::uint64_t> parse_check(std::string_view text) {
  std::uint64_t value = 0;
  if (text.size() != 16) return std::nullopt;
  for (const char c : text) {
    const auto digit = kHexDigits.find(c);
    if (digit == std::string_view::npos) return std::nullopt;
    value = value << 4 | digit;
  }
  return value;
}

std::string format_check(std::uint64_t value) {
  std::string text(16, '0');
  for (int i = 15; i >= 0; --i, value >>= 4)
    text[static_cast<std::size_t>(i)] = kHexDigits[value & 15];
  return text;
}

/// The identity and checksum lines of a record, after its size line.
bool parse_binding(std::string_view part, std::string_view check, RangeRecord& record) {
  if (!part.starts_with(kRecordPartLabel) || !check.starts_with(kRecordCheckLabel)) return false;
  const auto identity = parse_pair(part.substr(kRecordPartLabel.size()));
  const auto sum = parse_check(check.substr(kRecordCheckLabel.size()));
  if (!identity || !sum) return false;
  record.part = {identity->first, identity->second};
  record.check = *sum;
  return true;
}

/// Folds `size` bytes into an FNV-1a hash.
std::uint64_t fnv1a(std::uint64_t hash, const char* data, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    hash = (hash ^ static_cast<unsigned char>(data[i])) * 0x100000001b3ULL;
  }
  return hash;
}

/// The record's ranges from line `first` on: ascending, apart and within `total`.
std::optional<IntervalSet> parse_record_ranges(const std::vector<std::string_view>& lines,
                                               std::size_t first, std::uint64_t total) {
  IntervalSet done;
  std::uint64_t previous_end = 0;
  for (std::size_t i = first; i + 1 < lines.size(); ++i) {
    const auto range = parse_pair(lines[i]);
    if (!range) return std::nullopt;
    const auto [start, end] = *range;
    // We write ranges ascending and apart; anything else means the record was damaged.
    if (start >= end || end > total) return std::nullopt;
    if (i > first && start <= previous_end) return std::nullopt;
    done.add(start, end);
    previous_end = end;
  }
  return done;
}

}  // namespace

std::string format_record(std::uint64_t total, const RangeRecord& record, std::string_view boot) {
  std::string text = std::string(kRecordHeader) + "\n" + std::string(kRecordTotalLabel) +
                     std::to_string(total) + "\n" + std::string(kRecordPartLabel) +
                     std::to_string(record.part.device) + " " + std::to_string(record.part.index) +
                     "\n" + std::string(kRecordCheckLabel) + format_check(record.check) + "\n";
  if (!boot.empty()) text += std::string(kRecordBootLabel) + std::string(boot) + "\n";
  for (const ByteRange& range : record.done.ranges()) {
    text += std::to_string(range.start) + " " + std::to_string(range.end) + "\n";
  }
  return text + std::string(kRecordEnd) + "\n";
}

std::optional<RangeRecord> parse_record(std::string_view text, std::uint64_t total,
                                        std::string_view boot) {
  const auto lines = lines_of(text);
  // Header, size, binding and end marker at least; the marker shows the record was written whole.
  if (lines.size() < 5 || lines.front() != kRecordHeader || lines.back() != kRecordEnd) {
    return std::nullopt;
  }
  if (!lines[1].starts_with(kRecordTotalLabel) ||
      parse_count(lines[1].substr(kRecordTotalLabel.size())) != total) {
    return std::nullopt;
  }
  RangeRecord record;
  if (!parse_binding(lines[2], lines[3], record)) return std::nullopt;
  std::size_t first = 4;
  if (lines[4].starts_with(kRecordBootLabel)) {
    // Unsynced bytes are only as good as the memory that held them.
    if (boot.empty() || lines[4].substr(kRecordBootLabel.size()) != boot) return std::nullopt;
    first = 5;
  }
  auto done = parse_record_ranges(lines, first, total);
  if (!done) return std::nullopt;
  record.done = std::move(*done);
  return record;
}

std::uint64_t record_check(RandomAccessFile& file, const IntervalSet& done) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  const std::vector<ByteRange> ranges = done.ranges();
  if (ranges.empty()) return hash;
  const ByteRange first = ranges.front(), last = ranges.back();
  const ByteRange pieces[] = {
      {first.start, std::min(first.end, first.start + kCheckedBytes)},
      {std::max(last.start, last.end - std::min(last.end, kCheckedBytes)), last.end}};
  std::string bytes;
  for (const ByteRange& piece : pieces) {
    bytes.resize(piece.size());
    file.read_at(piece.start, bytes.data(), bytes.size());
    hash = fnv1a(hash, bytes.data(), bytes.size());
  }
  return hash;
}

PartFile::PartFile(fs::path part_path, std::uint64_t total, std::string boot,
                   std::function<SteadyTime()> clock, FileStorage& storage)
    : storage_(storage),
      part_path_(std::move(part_path)),
      record_path_(record_path(part_path_)),
      spare_path_(record_spare_path(part_path_)),
      total_(total),
      clock_(std::move(clock)),
      boot_(std::move(boot)) {
  file_ = storage_.open_random_access(part_path_, false);
  identity_ = file_->identity();
  const auto done = trusted_ranges();
  if (!done) {
    storage_.remove_file(record_path_);
    file_->resize(0);  // bytes no record vouches for are never trusted
  }
  written_ = done.value_or(IntervalSet());
  file_->resize(total_);  // a longer file may be left from an earlier, larger attempt
  prepare_spare();        // before the download can fill the disk
  last_attempt_ = clock_();
}

/// The record's ranges when it can be trusted: well formed, for this size, written for this very
/// part file, which is long enough to hold them and still has the bytes it checked.
std::optional<IntervalSet> PartFile::trusted_ranges() {
  const auto text = storage_.read_small_file(record_path_, kRecordSizeCap);
  if (!text) return std::nullopt;
  const auto record = parse_record(*text, total_, boot_);
  if (!record || record->part != identity_ || file_->size() < record->done.end()) {
    return std::nullopt;
  }
  if (record_check(*file_, record->done) != record->check) return std::nullopt;
  return record->done;
}

std::vector<ByteRange> PartFile::missing() const { return written_.missing(total_); }

void PartFile::write_at(std::uint64_t offset, const char* data, std::size_t size) {
  file_->write_at(offset, data, size);
  written_.add(offset, offset + size);
  unrecorded_ += size;
}

void PartFile::forget(ByteRange range) { written_.remove(range.start, range.end); }

void PartFile::range_complete(ByteRange range) {
  file_->start_writeback(range.start, range.size());
}

void PartFile::checkpoint_if_due() {
  const SteadyTime now = clock_();
  if (!checkpoint_due(now)) return;
  // A failed sync may have dropped bytes that a second one would not report: it is final.
  if (boot_.empty()) file_->sync();
  try {
    record(now);
  } catch (const StorageError&) {
    if (failing_too_long(now)) throw;
  }
}

/// Due once enough time or bytes have passed since the last attempt; while records fail, time
/// only, so that a failing record is not tried at every call.
bool PartFile::checkpoint_due(SteadyTime now) const {
  if (unrecorded_ == 0) return false;
  if (now - last_attempt_ >= kCheckpointEvery) return true;
  return !failing_since_ && unrecorded_ >= kCheckpointBytes;
}

/// Notes a failed record at `now`; true once records have failed for kRecordFailingLimit.
bool PartFile::failing_too_long(SteadyTime now) {
  if (!failing_since_) failing_since_ = now;
  last_attempt_ = now;
  return now - *failing_since_ >= kRecordFailingLimit;
}

void PartFile::finish() {
  if (!written_.missing(total_).empty()) throw NetworkError("indirme eksik kaldı");
  file_->sync();
  write_record("", true);
  file_.reset();
  drop_spare();
}

void PartFile::keep() noexcept {
  if (!file_) return;
  if (held() == 0) {
    // Nothing arrived: nothing to resume, so nothing is left behind.
    file_.reset();
    drop_spare();
    storage_.remove_file(record_path_);
    storage_.remove_file(part_path_);
    return;
  }
  try {
    checkpoint();
  } catch (...) {
    // The failure being reported matters more; the older record stays valid.
  }
  drop_spare();
}

/// Records what the part file holds; the record never claims bytes that could be gone. Bytes
/// written but not synced survive the program's death and are lost only with a restart of the
/// machine, which the record's boot id shows. Without a boot id, sync first.
void PartFile::checkpoint() {
  if (boot_.empty()) file_->sync();
  record(clock_());
}

/// Writes the record of what the part file holds (put on the disk unless bound to the machine's
/// start) and starts timing the next one.
void PartFile::record(SteadyTime now) {
  write_record(boot_, boot_.empty());
  unrecorded_ = 0;
  last_attempt_ = now;
  failing_since_.reset();
}

/// Writes the record's next version into the spare and renames it over the record: a failure at
/// any point leaves the older record whole. The spare is filled again at once for the next time,
/// while the old record's room is free, so that a disk filled by the download still takes it.
void PartFile::write_record(std::string_view boot, bool durable) {
  const std::string text =
      format_record(total_, {written_, identity_, record_check(*file_, written_)}, boot);
  if (!spare_) make_spare();
  try {
    spare_->write_at(0, text.data(), text.size());
    spare_->resize(text.size());
    if (durable) spare_->sync();
    spare_.reset();
    storage_.rename_file(spare_path_, record_path_, durable);
  } catch (...) {
    drop_spare();
    throw;
  }
  prepare_spare();
}

void PartFile::make_spare() {
  storage_.remove_file(spare_path_);  // ours: this run holds the part file
  spare_ = storage_.create_new_file(spare_path_);
  const std::string room(kSpareBytes, '\n');
  spare_->write_at(0, room.data(), room.size());
}

void PartFile::prepare_spare() noexcept {
  try {
    make_spare();
  } catch (const StorageError&) {
    drop_spare();  // the next record makes its own, or the older one stays
  }
}

void PartFile::drop_spare() noexcept {
  spare_.reset();
  storage_.remove_file(spare_path_);
}

}  // namespace indir
