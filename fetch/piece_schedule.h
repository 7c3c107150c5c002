#pragma once

// The order and timing of the pieces still to fetch: which piece goes next, how long a failed
// one waits (back-off with jitter, or the server's Retry-After), and when to give up. Pure state:
// time and chance come in from the caller, so every rule can be tried without waiting. Throws
// NetworkError when a give-up rule is met; nothing blocks.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fetch/fetch_environment.h"
#include "fetch/range_plan.h"

namespace indir {

/// `gaps` cut into consecutive pieces of at most `max_size` bytes (which must be above 0).
std::vector<ByteRange> split_ranges(const std::vector<ByteRange>& gaps, std::uint64_t max_size);

/// The piece size, at most `max_size`, that cuts `bytes` into a number of pieces divisible by
/// `connections`, so that parallel transfers run out of work together rather than leaving one
/// lone piece at the end; a stream too small for that gets fewer pieces of at least an eighth
/// of `max_size`. `max_size` and `connections` must be above 0.
std::uint64_t even_piece_size(std::uint64_t bytes, std::uint64_t max_size, int connections);

/// A Retry-After value given in seconds; nothing for a date or anything else.
std::optional<std::chrono::seconds> parse_retry_after(std::string_view value);

/// How long to wait before attempt `failures` + 1 of a piece: `base` doubled per earlier failure,
/// at most `cap`, then jittered into [half, whole] by `unit_random` in [0, 1).
std::chrono::milliseconds backoff_delay(int failures, std::chrono::milliseconds base,
                                        std::chrono::milliseconds cap, double unit_random);

/// A part of the stream still to fetch.
struct Piece {
  ByteRange range;
  int failures = 0;      ///< consecutive failed attempts without a byte
  FetchTime not_before;  ///< when it may be asked for again
};

/// The schedule's rules that the engine's settings choose.
struct ScheduleLimits {
  std::chrono::milliseconds backoff_base;  ///< the first pause after a failure
  std::chrono::milliseconds give_up;       ///< without any byte arriving
};

/// The pieces of one fetch and the give-up rules over them.
class PieceSchedule {
 public:
  /// Plans `gaps` as even pieces of at most `range_size` bytes for `connections` transfers, all
  /// ready at `now`. `unit_random` returns numbers in [0, 1) for the jitter.
  PieceSchedule(const std::vector<ByteRange>& gaps, std::uint64_t range_size, int connections,
                ScheduleLimits limits, FetchTime now, std::function<double()> unit_random);

  /// True when no piece waits.
  bool empty() const;

  /// Takes the first piece that may start at `now`, if any.
  std::optional<Piece> take_ready(FetchTime now);

  /// Puts back the rest of `piece` from `from` after a failed transfer, to wait out a back-off
  /// (or the server's `told` Retry-After, whichever is longer); nothing when no byte of it is
  /// left. Throws NetworkError when the piece has now failed too often in a row without a byte.
  void retry(const Piece& piece, std::uint64_t from, const std::string& reason,
             std::optional<std::chrono::seconds> told, FetchTime now);

  /// Puts back the rest of `piece` from `from` (if any) to start again at once, its failures
  /// unchanged: the address was at fault, not the piece.
  void put_back(const Piece& piece, std::uint64_t from, const std::string& reason, FetchTime now);

  /// Notes that the fetch made real progress at `now` (a window's worth of bytes, or a piece).
  void progress(FetchTime now);

  /// Throws NetworkError, naming the last failure, when nothing arrived for too long.
  void check_give_up(FetchTime now) const;

  /// How long from `now` until a waiting piece may start, at most `cap` and at least zero.
  std::chrono::milliseconds wait(FetchTime now, std::chrono::milliseconds cap) const;

 private:
  ScheduleLimits limits_;
  std::function<double()> unit_random_;
  std::deque<Piece> queue_;
  FetchTime last_progress_;
  std::string last_error_;
};

}  // namespace indir
