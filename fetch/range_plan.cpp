#include "fetch/range_plan.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "base/text.h"
#include "base/url.h"

namespace indir {
namespace {

constexpr std::string_view kRecordHeader = "indir ranges 1";
constexpr std::string_view kRecordEnd = "end";
constexpr std::string_view kBootLabel = "boot ";

/// Splits `text` at the first `separator`; nothing when there is none.
std::optional<std::pair<std::string_view, std::string_view>> cut(std::string_view text,
                                                                 char separator) {
  const auto at = text.find(separator);
  if (at == std::string_view::npos) return std::nullopt;
  return std::pair{text.substr(0, at), text.substr(at + 1)};
}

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

/// "start end" of a record line.
std::optional<ByteRange> parse_record_line(std::string_view line) {
  const auto parts = cut(line, ' ');
  if (!parts) return std::nullopt;
  const auto start = parse_count(parts->first);
  const auto end = parse_count(parts->second);
  if (!start || !end) return std::nullopt;
  return ByteRange{*start, *end};
}

}  // namespace

void IntervalSet::add(std::uint64_t start, std::uint64_t end) {
  if (start >= end) return;
  // The first range that ends at or after `start` may touch the new one; so may those after it.
  auto it = ranges_.lower_bound(start);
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
  if (it != ranges_.begin() && std::prev(it)->second > start) --it;
  while (it != ranges_.end() && it->first < end) {
    const ByteRange old{it->first, it->second};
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
  std::uint64_t at = 0;
  for (const auto& [start, end] : ranges_) {
    if (start >= total) break;
    if (start > at) gaps.push_back({at, start});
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

std::vector<ByteRange> split_ranges(const std::vector<ByteRange>& gaps, std::uint64_t max_size) {
  std::vector<ByteRange> pieces;
  for (const ByteRange& gap : gaps) {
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
  pieces = bytes < lanes * smallest ? std::max<std::uint64_t>(1, bytes / smallest)
                                    : (pieces + lanes - 1) / lanes * lanes;
  return std::clamp<std::uint64_t>((bytes + pieces - 1) / pieces, 1, max_size);
}

std::string format_record(std::uint64_t total, const IntervalSet& done, std::string_view boot) {
  std::string text = std::string(kRecordHeader) + "\ntotal " + std::to_string(total) + "\n";
  if (!boot.empty()) text += std::string(kBootLabel) + std::string(boot) + "\n";
  for (const ByteRange& range : done.ranges()) {
    text += std::to_string(range.start) + " " + std::to_string(range.end) + "\n";
  }
  return text + std::string(kRecordEnd) + "\n";
}

std::optional<IntervalSet> parse_record(std::string_view text, std::uint64_t total,
                                        std::string_view boot) {
  const auto lines = lines_of(text);
  // Header, size and end marker at least; the marker shows the record was written whole.
  if (lines.size() < 3 || lines.front() != kRecordHeader || lines.back() != kRecordEnd) {
    return std::nullopt;
  }
  const auto size = cut(lines[1], ' ');
  if (!size || size->first != "total" || parse_count(size->second) != total) return std::nullopt;
  std::size_t first_range = 2;
  if (lines[2].starts_with(kBootLabel)) {
    // Unsynced bytes are only as good as the memory that held them.
    if (boot.empty() || lines[2].substr(kBootLabel.size()) != boot) return std::nullopt;
    first_range = 3;
  }
  IntervalSet done;
  std::uint64_t previous_end = 0;
  for (std::size_t i = first_range; i + 1 < lines.size(); ++i) {
    const auto range = parse_record_line(lines[i]);
    // We write ranges ascending and apart; anything else means the record was damaged.
    if (!range || range->start >= range->end || range->end > total) return std::nullopt;
    if (i > first_range && range->start <= previous_end) return std::nullopt;
    done.add(range->start, range->end);
    previous_end = range->end;
  }
  return done;
}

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
  if (!first || !last || !total || *first > *last || *last >= *total) return std::nullopt;
  return ContentRange{*first, *last, *total};
}

std::optional<std::int64_t> url_expiry(std::string_view url) {
  const auto seconds = parse_count(url_parameter(url, "expire"));
  if (!seconds || *seconds > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return std::nullopt;
  return static_cast<std::int64_t>(*seconds);
}

bool url_has_expired(std::string_view url, std::int64_t now) {
  const auto expiry = url_expiry(url);
  return expiry && *expiry <= now;
}

std::optional<std::chrono::seconds> parse_retry_after(std::string_view value) {
  value = trim_blanks(value);
  const auto seconds = parse_count(value);
  // Anything beyond a day is as good as "never"; the caller caps the wait anyway.
  if (!seconds) return std::nullopt;
  return std::chrono::seconds(static_cast<std::int64_t>(std::min<std::uint64_t>(*seconds, 86400)));
}

std::chrono::milliseconds backoff_delay(int failures, std::chrono::milliseconds base,
                                        std::chrono::milliseconds cap, double unit_random) {
  auto delay = base;
  for (int i = 1; i < failures && delay < cap; ++i) delay *= 2;
  delay = std::min(delay, cap);
  const double jittered = static_cast<double>(delay.count()) * (0.5 + 0.5 * unit_random);
  return std::chrono::milliseconds(static_cast<std::int64_t>(std::llround(jittered)));
}

}  // namespace indir
