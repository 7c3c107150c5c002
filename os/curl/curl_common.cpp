#include "os/curl/curl_common.h"

#include "base/errors.h"
#include "base/url.h"

namespace indir {
namespace {

struct KnownCode {
  CURLcode code;
  FailureKind failure;
};
constexpr KnownCode kKnownCodes[] = {
    {CURLE_COULDNT_RESOLVE_HOST, FailureKind::kHostNotFound},
    {CURLE_COULDNT_RESOLVE_PROXY, FailureKind::kProxyNotFound},
    {CURLE_COULDNT_CONNECT, FailureKind::kConnectFailed},
    {CURLE_PEER_FAILED_VERIFICATION, FailureKind::kUntrustedCertificate},
    {CURLE_SSL_CONNECT_ERROR, FailureKind::kSecureChannel},
    {CURLE_SSL_CERTPROBLEM, FailureKind::kSecureChannel},
    {CURLE_SSL_CIPHER, FailureKind::kSecureChannel},
    {CURLE_SSL_CACERT_BADFILE, FailureKind::kCaListUnreadable},
    {CURLE_SEND_ERROR, FailureKind::kBroken},
    {CURLE_RECV_ERROR, FailureKind::kBroken},
    {CURLE_PARTIAL_FILE, FailureKind::kBroken},
    {CURLE_GOT_NOTHING, FailureKind::kClosedWithoutAnswer},
    {CURLE_HTTP2, FailureKind::kBroken},
    {CURLE_HTTP2_STREAM, FailureKind::kBroken},
    {CURLE_WEIRD_SERVER_REPLY, FailureKind::kUnintelligible},
    {CURLE_BAD_CONTENT_ENCODING, FailureKind::kBadCompression},
    {CURLE_UNSUPPORTED_PROTOCOL, FailureKind::kNotHttps},
    {CURLE_URL_MALFORMAT, FailureKind::kBadAddress},
    {CURLE_OUT_OF_MEMORY, FailureKind::kOutOfMemory},
    {CURLE_OPERATION_TIMEDOUT, FailureKind::kTimedOut},
};

/// The text for a timeout: no connection in time, no whole answer in time, or one that stopped
/// bringing bytes.
std::string timeout_text(CURL* handle, const std::string& host, const HttpDeadlines& deadlines) {
  if (curl_failure_kind(handle, CURLE_OPERATION_TIMEDOUT) == FailureKind::kConnectTimedOut) {
    return connect_timeout_text(host, deadlines.connect_seconds);
  }
  curl_off_t total = 0;
  curl_easy_getinfo(handle, CURLINFO_TOTAL_TIME_T, &total);
  // libcurl's clock and ours may part by a few milliseconds: the stall is the shorter deadline.
  if (deadlines.answer_seconds > 0 && total >= (deadlines.answer_seconds * 1000 - 100) * 1000) {
    return answer_timeout_text(host, deadlines.answer_seconds);
  }
  return stall_text(host, deadlines.stall_seconds);
}

/// The text for `code` without the library's detail.
std::string failure_text(CURL* handle, CURLcode code, const std::string& url,
                         const HttpDeadlines& deadlines) {
  if (code == CURLE_OPERATION_TIMEDOUT) {
    return timeout_text(handle, host_for_messages(url), deadlines);
  }
  return transfer_failure_text(curl_failure_kind(handle, code), url);
}

}  // namespace

void init_curl_once() {
  static const CURLcode result = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (result != CURLE_OK) throw NetworkError("ağ bağlantısı için gereken kitaplık başlatılamadı");
}

FailureKind curl_failure_kind(CURL* handle, CURLcode code) {
  if (code == CURLE_OPERATION_TIMEDOUT) {
    // Whether the request went out at all: on a connection kept from an earlier request the
    // connection's own times are zero, though it was made long ago.
    curl_off_t sent_since = 0;
    curl_easy_getinfo(handle, CURLINFO_PRETRANSFER_TIME_T, &sent_since);
    return sent_since == 0 ? FailureKind::kConnectTimedOut : FailureKind::kTimedOut;
  }
  for (const auto& known : kKnownCodes) {
    if (known.code == code) return known.failure;
  }
  return FailureKind::kOther;
}

std::string curl_failure_text(CURL* handle, CURLcode code, const std::string& url,
                              const char* error_text, const HttpDeadlines& deadlines) {
  const char* detail = error_text && error_text[0] ? error_text : curl_easy_strerror(code);
  return failure_text(handle, code, url, deadlines) + " (" + detail + ")";
}

bool set_common_options(CURL* handle, const std::string& ca_file, const HttpDeadlines& deadlines) {
  bool ok = true;
  const auto set = [&](CURLoption option, auto value) {
    ok = ok && curl_easy_setopt(handle, option, value) == CURLE_OK;
  };
  set(CURLOPT_PROTOCOLS_STR, "https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "https");
  set(CURLOPT_HTTP_VERSION, kHttpVersion);
  set(CURLOPT_FOLLOWLOCATION, 0L);
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  // On Windows this means the system's certificate store; elsewhere the default bundle is
  // already the system's.
  set(CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
  if (!ca_file.empty()) set(CURLOPT_CAINFO, ca_file.c_str());
  // Covers the name lookup, the connection and the secure handshake alike.
  set(CURLOPT_CONNECTTIMEOUT, deadlines.connect_seconds);
  // Past the deadline a name lookup that never ends is left to end on its own in its thread,
  // instead of holding up the next request until the system's resolver gives up.
  set(CURLOPT_QUICK_EXIT, 1L);
  if (deadlines.answer_seconds > 0) set(CURLOPT_TIMEOUT, deadlines.answer_seconds);
  if (deadlines.stall_seconds > 0) {
    set(CURLOPT_LOW_SPEED_LIMIT, 1L);
    set(CURLOPT_LOW_SPEED_TIME, deadlines.stall_seconds);
  }
  set(CURLOPT_NOSIGNAL, 1L);
  return ok;
}

}  // namespace indir
