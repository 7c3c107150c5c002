/*
 * Keeps the set as a map from each range's start to its end, in which ranges neither overlap nor
 * touch. add() and remove() restore that rule before they return, and the reading methods rely on
 * it.
 */
#include "fetch/byte_ranges.h"

#include <algorithm>
#include <iterator>

namespace indir {

void IntervalSet::add(std::uint64_t start, std::uint64_t end) {
  if (start >= end) return;
  // The first range that ends at or after `start` may touch the new one; so may those after it.
  auto it = ranges_.lower_bound(start);
  // The range before may reach `start`: with [10,20) held, add(20, 25) steps back to it and leaves
  // [10,25).
  if (it != ranges_.begin() && std::prev(it)->second >= start) --it;
  while (it != ranges_.end() && it->first <= end) {
    start = std::min(start, it->first);
    end = std::max(end, it->second);
    it = ranges_.erase(it);
  }
  ranges_.emplace(start, end);
}

void IntervalSet::remove(std::uint64_t start, std::uint64_t end) {
  if (start >= end) return;
  auto it = ranges_.lower_bound(start);
  // Strictly greater: a range that ends just at `start` loses nothing.
  if (it != ranges_.begin() && std::prev(it)->second > start) --it;
  while (it != ranges_.end() && it->first < end) {
    const ByteRange old{it->first, it->second};
    it = ranges_.erase(it);
    // Removing [12,18) from [10,20) puts back [10,12) and [18,20); `it` is already past both.
    if (old.start < start) ranges_.emplace(old.start, start);
    if (old.end > end) ranges_.emplace(end, old.end);
  }
}

std::vector<ByteRange> IntervalSet::ranges() const {
  std::vector<ByteRange> result;
  for (const auto& [start, end] : ranges_) result.push_back({start, end});
  return result;
}

std::vector<ByteRange> IntervalSet::missing(std::uint64_t total) const {
  std::vector<ByteRange> gaps;
  std::uint64_t at = 0;
  for (const auto& [start, end] : ranges_) {
    if (start >= total) break;
    if (start > at) gaps.push_back({at, start});
    // With [10,20) and [30,40) held and a total of 35, `at` ends at 40, so no gap follows [0,10)
    // and [20,30).
    at = std::max(at, end);
  }
  if (at < total) gaps.push_back({at, total});
  return gaps;
}

std::uint64_t IntervalSet::size() const {
  std::uint64_t bytes = 0;
  for (const auto& [start, end] : ranges_) bytes += end - start;
  return bytes;
}

std::uint64_t IntervalSet::end() const { return ranges_.empty() ? 0 : ranges_.rbegin()->second; }

}  // namespace indir
