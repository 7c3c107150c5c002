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

/// Turkish description of a transfer to `url` that ended with `code`, without the library's own
/// detail (the caller appends it). Timeouts get a generic text: the caller knows better.
std::string curl_failure_text(CURLcode code, const std::string& url);

/// Sets the options every request of this program carries: https only, verified TLS (trusting
/// `ca_file` alone when it is not empty), no automatic redirects, no signals, the connect timeout
/// and giving up after `stall_seconds` without a byte. Returns false when libcurl refuses one.
bool set_common_options(CURL* handle, const std::string& ca_file, long stall_seconds);

}  // namespace indir
