#pragma once

// Byte ranges of a stream and what the site's answers and addresses say about them: the set of
// ranges held, a Content-Range value and an address's expiry. Pure functions; nothing blocks or
// throws.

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

}  // namespace indir
