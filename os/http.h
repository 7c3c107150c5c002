#pragma once

// HTTPS requests to the video site: whole answers for its JSON interface, streamed bodies for
// media. Every call blocks until the answer has arrived (or its body has gone to the sink) and
// throws NetworkError when none arrives. One object per user; not shared between threads. TLS is
// always verified, redirects are left to the caller, the system's proxy settings apply.
// Backends: curl/http_curl.cpp, win32/http_winhttp.cpp.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/errors.h"

namespace indir {

struct HttpRequest {
  std::string method = "GET";  ///< "GET" or "POST"
  std::string url;             ///< absolute https:// address
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  ///< sent with POST
};

struct HttpResponse {
  long status = 0;
  /// Header names in lower case, in the order received (last response only
  /// when the transport saw several).
  std::vector<std::pair<std::string, std::string>> headers;
  /// The whole body for send(). For fetch(), a 2xx body went to the sink and this is empty;
  /// any other answer's body is kept here, cut after 64 KiB, for its error message.
  std::string body;

  /// The value of the first header named `name` (lower case), or "".
  std::string header(std::string_view name) const;
};

/// An answer's body grew past the limit the caller set: asking again would bring the same.
class AnswerTooLarge : public NetworkError {
 public:
  using NetworkError::NetworkError;
};

/// Receives a response body piece by piece. Returning false aborts the
/// transfer, which then throws NetworkError.
using BodySink = std::function<bool(const char* data, std::size_t size)>;

/// An HTTPS client. Connections are reused between calls; TLS is always
/// verified; the system's proxy settings apply; redirects are not followed
/// (the caller decides where it may go). Throws NetworkError when no answer
/// arrives: a stall, a broken transfer, a deadline missed; NoAnswer when nothing answered at all,
/// LastingNetworkError when no retry can help (base/errors.h).
class Http {
 public:
  virtual ~Http() = default;

  /// Sends `request` and returns the whole answer. Throws AnswerTooLarge when the
  /// body grows beyond `max_body` bytes.
  virtual HttpResponse send(const HttpRequest& request, std::size_t max_body) = 0;

  /// Sends `request` and hands the body to `sink` as it arrives, only when the
  /// status is 2xx (other bodies go to HttpResponse::body, cut after 64 KiB).
  /// Returns status and headers. What the sink throws comes through unchanged.
  virtual HttpResponse fetch(const HttpRequest& request, const BodySink& sink) = 0;
};

/// How long making a connection may take, name lookup and secure handshake included, for every
/// request of the program, media too: past it, nothing answers. While no server has answered in
/// a run, the retry rules tell that at once, so this is how long an offline machine waits from
/// the folder's answer to the news: well within ten seconds, with room for a slow start.
inline constexpr long kHttpConnectSeconds = 7;

/// How long a request may take before it fails with NetworkError. The defaults are the program's:
/// a request to a site that does not answer fails within `connect_seconds`, one that answers
/// too slowly within `answer_seconds`.
struct HttpDeadlines {
  long connect_seconds = kHttpConnectSeconds;  ///< name lookup, connection and secure handshake
  long answer_seconds = 30;  ///< the whole request, from the first lookup to the last byte
  long stall_seconds = 15;   ///< without a single byte arriving
};

/// The real transport.
std::unique_ptr<Http> make_http();

/// The real transport, except that it trusts only the certificates in `ca_file` and keeps
/// `deadlines`. For tests against a loopback server; the program itself always uses make_http().
std::unique_ptr<Http> make_http_for_tests(const std::string& ca_file,
                                          const HttpDeadlines& deadlines = {});

}  // namespace indir
