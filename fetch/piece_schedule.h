#pragma once

// The order and timing of the pieces still to fetch: which piece goes next, when a failed one may
// go again (as the retry rules say) and when the fetch has made no progress for too long. Pure
// state: time and chance come in from the caller, so every rule can be tried without waiting.
// Throws NetworkError when a give-up rule is met; nothing blocks.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fetch/byte_ranges.h"
#include "fetch/fetch_environment.h"
#include "net/retry.h"

namespace indir {

/// `gaps` cut into consecutive pieces of at most `max_size` bytes (which must be above 0).
std::vector<ByteRange> split_ranges(const std::vector<ByteRange>& gaps, std::uint64_t max_size);

/// The piece size, at most `max_size`, that cuts `bytes` into a number of pieces divisible by
/// `connections`, so that parallel transfers run out of work together rather than leaving one
/// lone piece at the end; a stream too small for that gets fewer pieces of at least an eighth
/// of `max_size`. `max_size` and `connections` must be above 0.
std::uint64_t even_piece_size(std::uint64_t bytes, std::uint64_t max_size, int connections);

/// A part of the stream still to fetch.
struct Piece {
  ByteRange range;
  RetryCount failures;    ///< failed attempts in a row without a byte
  SteadyTime not_before;  ///< when it may be asked for again
};

/// The schedule's rules that the engine's settings choose.
struct ScheduleLimits {
  RetryRule retry;                    ///< the waits of a piece that failed
  std::chrono::milliseconds give_up;  ///< without any byte arriving
};

/// The pieces of one fetch and the give-up rules over them.
class PieceSchedule {
 public:
  /// Plans `gaps` as even pieces of at most `range_size` bytes for `connections` transfers, all
  /// ready at `now`. `unit_random` returns numbers in [0, 1) for the jitter; `network` must
  /// outlive the schedule.
  PieceSchedule(const std::vector<ByteRange>& gaps, std::uint64_t range_size, int connections,
                ScheduleLimits limits, const NetworkMemory& network, SteadyTime now,
                std::function<double()> unit_random);

  /// True when no piece waits.
  bool empty() const;

  /// Takes the first piece that may start at `now`, if any.
  std::optional<Piece> take_ready(SteadyTime now);

  /// Puts back the rest of `piece` from `from` after a transfer that failed with `trouble`, to
  /// wait as the retry rules say (the server's `told` Retry-After included); nothing when no
  /// byte of it is left. Throws NetworkError, with `reason`, when the rules give it up.
  void retry(const Piece& piece, std::uint64_t from, const std::string& reason, Trouble trouble,
             std::optional<std::chrono::seconds> told, SteadyTime now);

  /// Puts back the rest of `piece` from `from` (if any) to start again at once, its failures
  /// unchanged: the address was at fault, not the piece.
  void put_back(const Piece& piece, std::uint64_t from, const std::string& reason, SteadyTime now);

  /// Notes that the fetch made real progress at `now` (a window's worth of bytes, or a piece), or
  /// that a wait the pieces had no part in ended then (a fresh address was being fetched).
  void progress(SteadyTime now);

  /// Throws NetworkError, naming the last failure, when nothing arrived for too long.
  void check_give_up(SteadyTime now) const;

  /// How long from `now` until a waiting piece may start, at most `cap` and at least zero.
  std::chrono::milliseconds wait(SteadyTime now, std::chrono::milliseconds cap) const;

 private:
  ScheduleLimits limits_;
  const NetworkMemory& network_;
  std::function<double()> unit_random_;
  std::deque<Piece> queue_;
  SteadyTime last_progress_;
  std::string last_error_;
};

}  // namespace indir
