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

/// The text for a timeout: no connection in time, or one that stopped bringing bytes.
std::string timeout_text(CURL* handle, const std::string& host, long stall_seconds) {
  curl_off_t secure_since = 0;
  curl_easy_getinfo(handle, CURLINFO_APPCONNECT_TIME_T, &secure_since);
  if (secure_since == 0) return connect_timeout_text(host, kCurlConnectSeconds);
  return stall_text(host, stall_seconds);
}

/// The text for `code` without the library's detail.
std::string failure_text(CURL* handle, CURLcode code, const std::string& url, long stall_seconds) {
  if (code == CURLE_OPERATION_TIMEDOUT) {
    return timeout_text(handle, host_for_messages(url), stall_seconds);
  }
  for (const auto& known : kKnownCodes) {
    if (known.code == code) return transfer_failure_text(known.failure, url);
  }
  return transfer_failure_text(FailureKind::kOther, url);
}

}  // namespace

void init_curl_once() {
  static const CURLcode result = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (result != CURLE_OK) throw NetworkError("ağ bağlantısı için gereken kitaplık başlatılamadı");
}

std::string curl_failure_text(CURL* handle, CURLcode code, const std::string& url,
                              const char* error_text, long stall_seconds) {
  const char* detail = error_text && error_text[0] ? error_text : curl_easy_strerror(code);
  return failure_text(handle, code, url, stall_seconds) + " (" + detail + ")";
}

bool set_common_options(CURL* handle, const std::string& ca_file, long stall_seconds) {
  bool ok = true;
  const auto set = [&](CURLoption option, auto value) {
    ok = ok && curl_easy_setopt(handle, option, value) == CURLE_OK;
  };
  set(CURLOPT_PROTOCOLS_STR, "https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "https");
  set(CURLOPT_FOLLOWLOCATION, 0L);
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  // On Windows this means the system's certificate store; elsewhere the default bundle is
  // already the system's.
  set(CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
  if (!ca_file.empty()) set(CURLOPT_CAINFO, ca_file.c_str());
  set(CURLOPT_CONNECTTIMEOUT, kHttpConnectSeconds);
  // A slow line may take hours for a large video; only a line that stopped moving is given up.
  set(CURLOPT_LOW_SPEED_LIMIT, 1L);
  set(CURLOPT_LOW_SPEED_TIME, stall_seconds);
  set(CURLOPT_NOSIGNAL, 1L);
  return ok;
}

}  // namespace indir
