#include "os/curl/curl_common.h"

#include "base/errors.h"

namespace indir {
namespace {

struct KnownCode {
  CURLcode code;
  TransferFailure failure;
};
constexpr KnownCode kKnownCodes[] = {
    {CURLE_COULDNT_RESOLVE_HOST, TransferFailure::kHostNotFound},
    {CURLE_COULDNT_RESOLVE_PROXY, TransferFailure::kProxyNotFound},
    {CURLE_COULDNT_CONNECT, TransferFailure::kConnectFailed},
    {CURLE_PEER_FAILED_VERIFICATION, TransferFailure::kUntrustedCertificate},
    {CURLE_SSL_CONNECT_ERROR, TransferFailure::kSecureChannel},
    {CURLE_SSL_CERTPROBLEM, TransferFailure::kSecureChannel},
    {CURLE_SSL_CIPHER, TransferFailure::kSecureChannel},
    {CURLE_SSL_CACERT_BADFILE, TransferFailure::kCaListUnreadable},
    {CURLE_SEND_ERROR, TransferFailure::kBroken},
    {CURLE_RECV_ERROR, TransferFailure::kBroken},
    {CURLE_PARTIAL_FILE, TransferFailure::kBroken},
    {CURLE_GOT_NOTHING, TransferFailure::kClosedWithoutAnswer},
    {CURLE_HTTP2, TransferFailure::kBroken},
    {CURLE_HTTP2_STREAM, TransferFailure::kBroken},
    {CURLE_WEIRD_SERVER_REPLY, TransferFailure::kUnintelligible},
    {CURLE_BAD_CONTENT_ENCODING, TransferFailure::kBadCompression},
    {CURLE_UNSUPPORTED_PROTOCOL, TransferFailure::kNotHttps},
    {CURLE_URL_MALFORMAT, TransferFailure::kBadAddress},
    {CURLE_OUT_OF_MEMORY, TransferFailure::kOutOfMemory},
    {CURLE_OPERATION_TIMEDOUT, TransferFailure::kTimedOut},
};

}  // namespace

void init_curl_once() {
  static const CURLcode result = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (result != CURLE_OK) throw NetworkError("ağ bağlantısı için gereken kitaplık başlatılamadı");
}

std::string curl_failure_text(CURLcode code, const std::string& url) {
  for (const auto& known : kKnownCodes) {
    if (known.code == code) return transfer_failure_text(known.failure, url);
  }
  return transfer_failure_text(TransferFailure::kOther, url);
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
