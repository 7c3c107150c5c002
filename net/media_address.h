#pragma once

// What a media server's answers and addresses say about a stream: a Content-Range value and an
// address's expiry. Pure functions; nothing blocks or throws.

#include <cstdint>
#include <optional>
#include <string_view>

namespace indir {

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
