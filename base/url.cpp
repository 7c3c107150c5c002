/*
 * Takes web addresses apart by searching for their delimiters, without decoding percent escapes.
 * Two private helpers find where the scheme and the authority end; host_for_messages() and
 * resolve_location() build on them. https_host() instead accepts one strict form and answers ""
 * for the rest. No state is kept, and a returned view may point into the caller's text, which must
 * outlive it.
 */
#include "base/url.h"

#include <algorithm>

#include "base/text.h"

namespace indir {
namespace {

constexpr std::string_view kSchemeMark = "://";
constexpr std::string_view kHttps = "https://";

/// `url` without its scheme and "://", or "" when it has no scheme.
std::string_view after_scheme(std::string_view url) {
  const auto mark = url.find(kSchemeMark);
  if (mark == std::string_view::npos || url.substr(0, mark).find_first_of("/?#") != url.npos) {
    return "";
  }
  return url.substr(mark + kSchemeMark.size());
}

/// The part of `url` up to its path: scheme and authority.
std::string_view origin_of(std::string_view url) {
  const std::string_view rest = after_scheme(url);
  const std::size_t authority = rest.find_first_of("/?#");
  return url.substr(0, url.size() - rest.size() + std::min(authority, rest.size()));
}

}  // namespace

std::string_view query_of(std::string_view url) {
  url = url.substr(0, url.find('#'));
  const auto mark = url.find('?');
  return mark == std::string_view::npos ? "" : url.substr(mark + 1);
}

std::optional<std::string_view> query_parameter(std::string_view query, std::string_view name,
                                                NameMatch match) {
  const auto named = [&](std::string_view candidate) {
    return match == NameMatch::kExact ? candidate == name
                                      : ascii_lower(candidate) == ascii_lower(name);
  };
  while (!query.empty()) {
    const std::string_view pair = query.substr(0, query.find('&'));
    const auto equals = pair.find('=');
    if (equals != std::string_view::npos && named(pair.substr(0, equals))) {
      return pair.substr(equals + 1);
    }
    // Also steps over the "&"; the last pair has none, and removing more than is left would be
    // undefined.
    query.remove_prefix(std::min(query.size(), pair.size() + 1));
  }
  return std::nullopt;
}

std::string url_parameter(std::string_view url, std::string_view name) {
  return std::string(query_parameter(query_of(url), name).value_or(""));
}

bool is_https_address(std::string_view url) {
  return ascii_lower(url.substr(0, kHttps.size())) == kHttps;
}

std::string https_host(std::string_view url) {
  if (!is_https_address(url)) return "";
  url.remove_prefix(kHttps.size());
  std::string_view authority = url.substr(0, url.find_first_of("/?#"));
  if (authority.find('@') != std::string_view::npos) return "";
  // Without a port, npos makes the last substr() keep the whole authority.
  const auto port = authority.find(':');
  if (port != std::string_view::npos && authority.substr(port) != ":443") return "";
  return ascii_lower(authority.substr(0, port));
}

std::string host_for_messages(std::string_view url) {
  std::string_view authority = after_scheme(url);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  authority.remove_prefix(authority.rfind('@') == authority.npos ? 0 : authority.rfind('@') + 1);
  authority = authority.substr(0, authority.rfind(':'));
  return authority.empty() ? std::string(url) : std::string(authority);
}

std::string resolve_location(std::string_view base, std::string_view location) {
  if (!after_scheme(location).empty()) return std::string(location);
  if (location.starts_with("//")) {
    // Keeps base's scheme with its colon: "https:" + "//host/x".
    return std::string(base.substr(0, base.find(kSchemeMark) + 1)) + std::string(location);
  }
  const std::string_view origin = origin_of(base);
  if (location.starts_with("/")) return std::string(origin) + std::string(location);
  const std::string_view path = base.substr(0, base.find_first_of("?#", origin.size()));
  if (location.starts_with("?")) return std::string(path) + std::string(location);
  const std::size_t folder = path.rfind('/');
  const std::string_view prefix =
      folder == std::string_view::npos || folder < origin.size() ? origin : path.substr(0, folder);
  return std::string(prefix) + "/" + std::string(location);
}

}  // namespace indir
