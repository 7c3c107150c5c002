#pragma once

#include <curl/curl.h>

#include <string>

#include "os/http_backend.h"

// Pieces shared by the libcurl backends; not a service of its own.

namespace indir {

/// How long a connection may take to be made, secure handshake included.
constexpr long kCurlConnectSeconds = kHttpConnectSeconds;

/// Initialises libcurl once per process. Throws NetworkError when it cannot.
void init_curl_once();

/// Turkish description of the transfer on `handle` to `url` that ended with `code`, followed by
/// the library's own detail: `error_text` (the handle's CURLOPT_ERRORBUFFER) when it holds one.
/// A timeout says whether the connection was never made or stopped bringing bytes for
/// `stall_seconds`. The one place that words a failed libcurl transfer.
std::string curl_failure_text(CURL* handle, CURLcode code, const std::string& url,
                              const char* error_text, long stall_seconds);

/// Sets the options every request of this program carries: https only, verified TLS (trusting
/// `ca_file` alone when it is not empty), no automatic redirects, no signals, the connect timeout
/// and giving up after `stall_seconds` without a byte. Returns false when libcurl refuses one.
bool set_common_options(CURL* handle, const std::string& ca_file, long stall_seconds);

}  // namespace indir
