#pragma once

#include <optional>
#include <string>
#include <string_view>

// Reading web addresses: the few pieces the program needs, the same way everywhere.

namespace indir {

/// The query of `url`: what follows its first "?" up to a "#", "" when it has none. A "?" in the
/// fragment starts no query.
std::string_view query_of(std::string_view url);

/// How a query parameter's name is compared with the one looked for.
enum class NameMatch {
  kExact,
  kAnyCase,  ///< ASCII letters in either case
};

/// The raw value of the first parameter named `name` in `query` ("a=1&b=2", as query_of() gives
/// it): "" for "name=", nothing when no pair is named so (a pair without "=" names nothing).
std::optional<std::string_view> query_parameter(std::string_view query, std::string_view name,
                                                NameMatch match = NameMatch::kExact);

/// The raw value of the query parameter `name` in `url`, or "" when it has none.
std::string url_parameter(std::string_view url, std::string_view name);

/// True when `url` is an absolute address of the https scheme, in any case of its letters.
bool is_https_address(std::string_view url);

/// The host of an absolute https address in lower case, on the default port and without user
/// information; "" for anything else (another scheme, `user@host`, another port), so that a
/// check of the host cannot be fooled by the rest of the address.
std::string https_host(std::string_view url);

/// The host named in `url`, whatever its scheme, for messages; the whole `url` when it names none.
std::string host_for_messages(std::string_view url);

/// A redirect's `location` made absolute against the address `base` that answered it: a whole
/// address, one without its scheme ("//host/..."), a path from the root, a query, or a path next
/// to base's. The result is not checked: ask https_host() whether it may be followed.
std::string resolve_location(std::string_view base, std::string_view location);

}  // namespace indir
