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

/// `size`, a stream's size as the site or a media server stated it, when it is at most `largest`.
/// A larger one is the sender's error (or malice): planning or reserving it would exhaust memory
/// or fill the disk. Throws SiteError then, touching nothing.
std::uint64_t believable_size(std::uint64_t size, std::uint64_t largest);

/// The `expire=` query parameter of `url` (unix seconds), if there is one and it is a number.
std::optional<std::int64_t> url_expiry(std::string_view url);

/// True when `url` carries an `expire=` time at or before `now` (unix seconds).
bool url_has_expired(std::string_view url, std::int64_t now);

}  // namespace indir
