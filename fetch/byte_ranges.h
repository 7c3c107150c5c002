#pragma once

// Byte ranges of a stream and the set of ranges held. Pure; nothing blocks or throws.

#include <cstdint>
#include <map>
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

}  // namespace indir
