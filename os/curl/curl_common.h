#pragma once

#include <curl/curl.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

// Pieces shared by the libcurl backends; not a service of its own.

namespace indir {

/// How long a connection may take to be made, secure handshake included.
constexpr long kCurlConnectSeconds = 20;

/// Initialises libcurl once per process. Throws NetworkError when it cannot.
void init_curl_once();

/// A received header line as its name in lower case and its trimmed value; nothing for a status
/// line or the blank line that ends the headers.
std::optional<std::pair<std::string, std::string>> parse_header_line(std::string_view line);

/// Turkish description of the transfer on `handle` to `url` that ended with `code`, followed by
/// the library's own detail: `error_text` (the handle's CURLOPT_ERRORBUFFER) when it holds one.
/// A timeout says whether the connection was never made or stopped bringing bytes for
/// `stall_seconds`. The one place that words a failed transfer.
std::string curl_failure_text(CURL* handle, CURLcode code, const std::string& url,
                              const char* error_text, long stall_seconds);

/// Sets the options every request of this program carries: https only, verified TLS (trusting
/// `ca_file` alone when it is not empty), no automatic redirects, no signals, the connect timeout
/// and giving up after `stall_seconds` without a byte. Returns false when libcurl refuses one.
bool set_common_options(CURL* handle, const std::string& ca_file, long stall_seconds);

}  // namespace indir
