#pragma once

#include <curl/curl.h>

#include <string>

#include "os/http.h"
#include "os/http_backend.h"

// Pieces shared by the libcurl backends; not a service of its own.

namespace indir {

/// Initialises libcurl once per process. Throws NetworkError when it cannot.
void init_curl_once();

/// The kind of the failure `code` of the transfer on `handle`: a timeout before the connection
/// (secure handshake included) was made is kConnectTimedOut.
FailureKind curl_failure_kind(CURL* handle, CURLcode code);

/// Turkish description of the transfer on `handle` to `url` that ended with `code`, followed by
/// the library's own detail: `error_text` (the handle's CURLOPT_ERRORBUFFER) when it holds one.
/// A timeout names the deadline of `deadlines` it met. The one place that words a failed libcurl
/// transfer.
std::string curl_failure_text(CURL* handle, CURLcode code, const std::string& url,
                              const char* error_text, const HttpDeadlines& deadlines);

/// The HTTP version of every request, media and API alike: 1.1, even where the server offers 2.
/// The media engine fetches a stream's ranges over parallel connections because the site paces
/// each connection; HTTP/2 would carry them all over one connection, paced as one. The API's
/// requests go one at a time over a kept connection, so HTTP/2 would gain them nothing. One
/// version keeps this transport, the WinHTTP one (which speaks 1.1) and the test servers alike.
inline constexpr long kHttpVersion = CURL_HTTP_VERSION_1_1;

/// Sets the options every request of this program carries: https only, HTTP `kHttpVersion`,
/// verified TLS (trusting `ca_file` alone when it is not empty), no automatic redirects, no
/// signals, and the deadlines of `deadlines` that are above zero. Returns false when libcurl
/// refuses one.
bool set_common_options(CURL* handle, const std::string& ca_file, const HttpDeadlines& deadlines);

}  // namespace indir
