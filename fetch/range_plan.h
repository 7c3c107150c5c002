#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace indir {

/// Bytes [start, end) of a stream.
struct ByteRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;

  std::uint64_t size() const { return end - start; }
  bool operator==(const ByteRange&) const = default;
};

/// A set of byte positions kept as disjoint, non-adjacent ranges.
class IntervalSet {
 public:
  /// Adds [start, end), merging with what it touches. An empty range changes nothing.
  void add(std::uint64_t start, std::uint64_t end);

  /// Removes [start, end), splitting a range when needed.
  void remove(std::uint64_t start, std::uint64_t end);

  /// The ranges in ascending order.
  std::vector<ByteRange> ranges() const;

  /// The ranges of [0, total) that are not in the set, in ascending order.
  std::vector<ByteRange> missing(std::uint64_t total) const;

  /// The number of bytes in the set.
  std::uint64_t size() const;

  /// One past the last byte in the set; 0 when empty.
  std::uint64_t end() const;

  bool operator==(const IntervalSet&) const = default;

 private:
  std::map<std::uint64_t, std::uint64_t> ranges_;  // start -> end
};

/// `gaps` cut into consecutive pieces of at most `max_size` bytes (which must be above 0).
std::vector<ByteRange> split_ranges(const std::vector<ByteRange>& gaps, std::uint64_t max_size);

/// The piece size, at most `max_size`, that cuts `bytes` into a number of pieces divisible by
/// `connections`, so that parallel transfers run out of work together rather than leaving one
/// lone piece at the end; a stream too small for that gets fewer pieces of at least an eighth
/// of `max_size`. `max_size` and `connections` must be above 0.
std::uint64_t even_piece_size(std::uint64_t bytes, std::uint64_t max_size, int connections);

/// The text of a resume record: the stream's size and the ranges already written. `boot` names
/// the machine's current start when those bytes may still sit unsynced in its memory (they
/// survive the program's death, not a restart); empty when they were synced to the disk first.
std::string format_record(std::uint64_t total, const IntervalSet& done, std::string_view boot);

/// The ranges of a record written by format_record() for a stream of `total` bytes; nothing when
/// the text is malformed, names another size, reaches beyond `total`, or belongs to another start
/// of the machine than `boot` (its bytes may then have been lost).
std::optional<IntervalSet> parse_record(std::string_view text, std::uint64_t total,
                                        std::string_view boot);

/// A "Content-Range: bytes first-last/total" value.
struct ContentRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  std::uint64_t total = 0;
  bool operator==(const ContentRange&) const = default;
};

/// The parsed value; nothing unless it is exactly that form with first <= last < total.
std::optional<ContentRange> parse_content_range(std::string_view value);

/// The `expire=` query parameter of `url` (unix seconds), if there is one and it is a number.
std::optional<std::int64_t> url_expiry(std::string_view url);

/// True when `url` carries an `expire=` time at or before `now` (unix seconds).
bool url_has_expired(std::string_view url, std::int64_t now);

/// A Retry-After value given in seconds; nothing for a date or anything else.
std::optional<std::chrono::seconds> parse_retry_after(std::string_view value);

/// How long to wait before attempt `failures` + 1 of a piece: `base` doubled per earlier failure,
/// at most `cap`, then jittered into [half, whole] by `unit_random` in [0, 1).
std::chrono::milliseconds backoff_delay(int failures, std::chrono::milliseconds base,
                                        std::chrono::milliseconds cap, double unit_random);

}  // namespace indir
