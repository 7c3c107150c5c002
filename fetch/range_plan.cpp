/*
 * Keeps the set of bytes held of a stream, and reads ranges and expiry times out of text. The set
 * is a map from start to end whose ranges neither overlap nor touch; add and remove keep it so,
 * and missing, size and end rely on it. The parsers return nothing for input that does not fit,
 * rather than a partial value.
 */
#include "fetch/range_plan.h"

#include <algorithm>
#include <limits>
#include <string>

#include "base/text.h"
#include "base/url.h"

namespace indir {
namespace {

/// Splits `text` at the first `separator`; nothing when there is none.
std::optional<std::pair<std::string_view, std::string_view>> cut(std::string_view text,
                                                                 char separator) {
  // Both halves are views into `text` and live only as long as its characters do.
  const auto at = text.find(separator);
  if (at == std::string_view::npos) return std::nullopt;
  return std::pair{text.substr(0, at), text.substr(at + 1)};
}

}  // namespace

void IntervalSet::add(std::uint64_t start, std::uint64_t end) {
  if (start >= end) return;
  // The first range that ends at or after `start` may touch the new one; so may those after it.
  auto it = ranges_.lower_bound(start);
  // Adding [2,4) to [0,2) and [4,6) steps back to [0,2), since it ends exactly at 2, and the loop
  // then swallows both neighbours to leave [0,6).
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
  // Strictly greater here, unlike in add: a range that ends at `start` loses nothing.
  if (it != ranges_.begin() && std::prev(it)->second > start) --it;
  while (it != ranges_.end() && it->first < end) {
    const ByteRange old{it->first, it->second};
    // Erased before its remains go in, as the left one reuses the same key. Removing [3,5) from
    // [0,10) leaves [0,3) and [5,10), both before `it`, so the loop does not meet them again.
    it = ranges_.erase(it);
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
  // The first position not yet known to be held or reported as a gap.
  std::uint64_t at = 0;
  for (const auto& [start, end] : ranges_) {
    if (start >= total) break;
    if (start > at) gaps.push_back({at, start});
    // A range reaching past `total` carries `at` beyond it, so no final gap is added.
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

// Ranges do not overlap, so the one with the highest start also has the highest end.
std::uint64_t IntervalSet::end() const { return ranges_.empty() ? 0 : ranges_.rbegin()->second; }

std::optional<ContentRange> parse_content_range(std::string_view value) {
  constexpr std::string_view kUnit = "bytes ";
  if (!value.starts_with(kUnit)) return std::nullopt;
  const auto span_and_total = cut(value.substr(kUnit.size()), '/');
  if (!span_and_total) return std::nullopt;
  const auto span = cut(span_and_total->first, '-');
  if (!span) return std::nullopt;
  const auto first = parse_count(span->first);
  const auto last = parse_count(span->second);
  const auto total = parse_count(span_and_total->second);
  // `last` is inclusive, so it must stay below the total: "bytes 0-9/10" is a whole stream of 10
  // bytes.
  if (!first || !last || !total || *first > *last || *last >= *total) return std::nullopt;
  return ContentRange{*first, *last, *total};
}

std::optional<std::int64_t> url_expiry(std::string_view url) {
  const auto seconds = parse_count(url_parameter(url, "expire"));
  // A larger number would not fit the signed result.
  if (!seconds || *seconds > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return std::nullopt;
  return static_cast<std::int64_t>(*seconds);
}

bool url_has_expired(std::string_view url, std::int64_t now) {
  const auto expiry = url_expiry(url);
  // An address without a readable expiry counts as not expired.
  return expiry && *expiry <= now;
}

}  // namespace indir
