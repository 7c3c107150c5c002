/*
 * Turns text supplied by a media server or held in a stream's address into checked numbers. The
 * parsers hand back an empty optional for input they cannot accept, while the size check answers
 * by throwing. Expiry builds in one direction: the address yields a time, and the comparison works
 * on that result. No state is kept between calls.
 */
#include "net/media_address.h"

#include <limits>
#include <string>
#include <utility>

#include "base/errors.h"
#include "base/text.h"
#include "base/url.h"

namespace indir {
namespace {

/// Splits `text` at the first `separator`; nothing when there is none.
std::optional<std::pair<std::string_view, std::string_view>> cut(std::string_view text,
                                                                 char separator) {
  const auto at = text.find(separator);
  if (at == std::string_view::npos) return std::nullopt;
  return std::pair{text.substr(0, at), text.substr(at + 1)};
}

}  // namespace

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
  // The empty checks come first because the comparisons dereference. `last` is inclusive, so it
  // may reach total - 1 at most: 0-9/10 passes, 0-10/10 does not.
  if (!first || !last || !total || *first > *last || *last >= *total) return std::nullopt;
  return ContentRange{*first, *last, *total};
}

std::uint64_t believable_size(std::uint64_t size, std::uint64_t largest) {
  if (size <= largest) return size;
  throw SiteError("site akışın boyunu inanılmayacak kadar büyük bildirdi (" + std::to_string(size) +
                  " bayt), video indirilmedi");
}

std::optional<std::int64_t> url_expiry(std::string_view url) {
  const auto seconds = parse_count(url_parameter(url, "expire"));
  // A larger value would not survive the cast to a signed type, so it counts as no expiry.
  if (!seconds || *seconds > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return std::nullopt;
  return static_cast<std::int64_t>(*seconds);
}

bool url_has_expired(std::string_view url, std::int64_t now) {
  const auto expiry = url_expiry(url);
  // An address without a readable expiry is reported as not expired.
  return expiry && *expiry <= now;
}

}  // namespace indir
