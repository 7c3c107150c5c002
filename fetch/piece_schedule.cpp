/*
 * Cuts the missing bytes of a stream into pieces, hands them out one at a time and takes failed
 * ones back. The constructor sizes the pieces and fills the queue; a piece leaves through
 * take_ready, and what is left of it returns through retry or put_back. A piece handed out is held
 * by the caller alone, so an empty queue does not mean the fetch is done. Two give-up rules run
 * apart: retry goes by the failures a piece carries, check_give_up by the time since the last
 * progress.
 */
#include "fetch/piece_schedule.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "base/errors.h"
#include "base/text.h"

namespace indir {
namespace {

using std::chrono::milliseconds;

/// "2 dakikadır" or "90 saniyedir".
std::string duration_text(milliseconds duration) {
  // Rounds up to whole seconds, so 120000 ms reads as 2 minutes, while 90000 ms, not a whole
  // number of minutes, stays 90 seconds.
  const auto seconds = (duration.count() + 999) / 1000;
  if (seconds >= 60 && seconds % 60 == 0) return std::to_string(seconds / 60) + " dakikadır";
  return std::to_string(seconds) + " saniyedir";
}

}  // namespace

std::vector<ByteRange> split_ranges(const std::vector<ByteRange>& gaps, std::uint64_t max_size) {
  std::vector<ByteRange> pieces;
  for (const ByteRange& gap : gaps) {
    // The step is the length just cut, so `at` lands exactly on gap.end and cannot overflow; a
    // max_size of 0 would never advance.
    for (std::uint64_t at = gap.start; at < gap.end; at += std::min(max_size, gap.end - at)) {
      pieces.push_back({at, at + std::min(max_size, gap.end - at)});
    }
  }
  return pieces;
}

std::uint64_t even_piece_size(std::uint64_t bytes, std::uint64_t max_size, int connections) {
  const auto lanes = static_cast<std::uint64_t>(connections);
  // A connection of its own is not worth it for a sliver: pieces stay above an eighth of the
  // largest, so a small stream uses fewer connections.
  const std::uint64_t smallest = std::max<std::uint64_t>(1, max_size / 8);
  std::uint64_t pieces = (bytes + max_size - 1) / max_size;
  // With a 10 MiB maximum and 4 lanes, 41 MiB needs 5 pieces, rounded up to 8; 3 MiB is less than
  // 4 times 1.25 MiB, so it gets 2.
  pieces = bytes < lanes * smallest ? std::max<std::uint64_t>(1, bytes / smallest)
                                    : (pieces + lanes - 1) / lanes * lanes;
  // Zero bytes give one piece of size 0, which the lower bound lifts to 1 so that split_ranges can
  // take it.
  return std::clamp<std::uint64_t>((bytes + pieces - 1) / pieces, 1, max_size);
}

PieceSchedule::PieceSchedule(const std::vector<ByteRange>& gaps, std::uint64_t range_size,
                             int connections, ScheduleLimits limits, const NetworkMemory& network,
                             SteadyTime now, std::function<double()> unit_random)
    : limits_(limits),
      network_(network),
      unit_random_(std::move(unit_random)),
      last_progress_(now) {
  std::uint64_t missing = 0;
  for (const ByteRange& gap : gaps) missing += gap.size();
  const std::uint64_t size = even_piece_size(missing, range_size, connections);
  for (const ByteRange& range : split_ranges(gaps, size)) queue_.push_back({range, {}, now});
}

bool PieceSchedule::empty() const { return queue_.empty(); }

std::optional<Piece> PieceSchedule::take_ready(SteadyTime now) {
  // Queue order decides, not the due time: pieces still pausing are passed over.
  const auto ready = std::find_if(queue_.begin(), queue_.end(),
                                  [&](const Piece& p) { return p.not_before <= now; });
  if (ready == queue_.end()) return std::nullopt;
  const Piece piece = *ready;
  queue_.erase(ready);
  return piece;
}

void PieceSchedule::retry(const Piece& piece, std::uint64_t from, const std::string& reason,
                          Trouble trouble, std::optional<std::chrono::seconds> told,
                          SteadyTime now) {
  last_error_ = reason;
  if (from >= piece.range.end) return;  // nothing left of it to ask for
  Piece rest{{from, piece.range.end}, piece.failures, now};
  // Bytes that came are a new start; bytes refused again and again are no progress, whatever
  // the clock says.
  if (from > piece.range.start) rest.failures.reset();
  // This call counts the new failure, so the reset has to come before it: a piece that brought
  // bytes goes on with a count of 1.
  const auto wait =
      rest.failures.after(network_, limits_.retry, trouble, told, now, unit_random_());
  if (!wait) {
    if (trouble != Trouble::kPassing && trouble != Trouble::kBusy) throw NetworkError(reason);
    throw NetworkError("video sunucusu aynı parçayı " + std::to_string(limits_.retry.retries) +
                       " kez düzgün vermedi (son hata: " + reason + ")");
  }
  rest.not_before = now + *wait;
  // At the front, the rest goes before untouched pieces as soon as its pause is over.
  queue_.push_front(std::move(rest));
}

void PieceSchedule::put_back(const Piece& piece, std::uint64_t from, const std::string& reason,
                             SteadyTime now) {
  last_error_ = reason;
  if (from >= piece.range.end) return;
  // last_progress_ stays as it was, so put-backs without progress still run into check_give_up.
  queue_.push_front({{from, piece.range.end}, piece.failures, now});
}

void PieceSchedule::progress(SteadyTime now) { last_progress_ = now; }

void PieceSchedule::check_give_up(SteadyTime now) const {
  if (now - last_progress_ <= limits_.give_up) return;
  std::string text = "video sunucusu " + duration_text(limits_.give_up) + " hiçbir parça vermedi";
  if (!last_error_.empty()) text += " (son hata: " + last_error_ + ")";
  throw NetworkError(text);
}

milliseconds PieceSchedule::wait(SteadyTime now, milliseconds cap) const {
  auto wait = cap;
  for (const Piece& piece : queue_) {
    // Negative for a piece already due; the final max turns that into 0. An empty queue leaves the
    // cap.
    wait = std::min(wait, std::chrono::duration_cast<milliseconds>(piece.not_before - now));
  }
  return std::max(wait, milliseconds(0));
}

}  // namespace indir
