#include "os/curl/curl_common.h"

#include <string_view>

#include "base/errors.h"
#include "base/text.h"
#include "base/url.h"

namespace indir {
namespace {

// "{host}" and "{url}" in the text are replaced by the request's host and address.
struct FailureText {
  CURLcode code;
  const char* text;
};
constexpr FailureText kFailureTexts[] = {
    {CURLE_COULDNT_RESOLVE_HOST, "{host} adresi bulunamadı; internet bağlantınızı denetleyin"},
    {CURLE_COULDNT_RESOLVE_PROXY, "vekil sunucunun adresi bulunamadı"},
    {CURLE_COULDNT_CONNECT, "{host} sunucusuna bağlanılamadı"},
    {CURLE_PEER_FAILED_VERIFICATION, "{host} sunucusunun güvenlik sertifikası doğrulanamadı"},
    {CURLE_SSL_CONNECT_ERROR, "{host} ile güvenli bağlantı kurulamadı"},
    {CURLE_SSL_CERTPROBLEM, "{host} ile güvenli bağlantı kurulamadı"},
    {CURLE_SSL_CIPHER, "{host} ile güvenli bağlantı kurulamadı"},
    {CURLE_SSL_CACERT_BADFILE, "güvenilir sertifikaların listesi okunamadı"},
    {CURLE_SEND_ERROR, "{host} ile aktarım yarıda kesildi"},
    {CURLE_RECV_ERROR, "{host} ile aktarım yarıda kesildi"},
    {CURLE_PARTIAL_FILE, "{host} ile aktarım yarıda kesildi"},
    {CURLE_GOT_NOTHING, "{host} sunucusu yanıt vermeden bağlantıyı kapattı"},
    {CURLE_HTTP2, "{host} ile aktarım yarıda kesildi"},
    {CURLE_HTTP2_STREAM, "{host} ile aktarım yarıda kesildi"},
    {CURLE_WEIRD_SERVER_REPLY, "{host} sunucusunun yanıtı anlaşılamadı"},
    {CURLE_BAD_CONTENT_ENCODING, "{host} sunucusunun sıkıştırılmış yanıtı açılamadı"},
    {CURLE_UNSUPPORTED_PROTOCOL, "{url} açılamaz: yalnızca https adresleri kullanılır"},
    {CURLE_URL_MALFORMAT, "{url} geçerli bir adres değil"},
    {CURLE_OUT_OF_MEMORY, "bellek yetmedi"},
};

std::string substitute(std::string text, std::string_view placeholder, const std::string& value) {
  if (auto at = text.find(placeholder); at != std::string::npos) {
    text.replace(at, placeholder.size(), value);
  }
  return text;
}

/// The text for a timeout: no connection in time, or one that stopped bringing bytes.
std::string timeout_text(CURL* handle, const std::string& host, long stall_seconds) {
  curl_off_t secure_since = 0;
  curl_easy_getinfo(handle, CURLINFO_APPCONNECT_TIME_T, &secure_since);
  if (secure_since == 0) {
    return host + " sunucusuna " + std::to_string(kCurlConnectSeconds) + " saniyede bağlanılamadı";
  }
  return host + " ile bağlantı " + std::to_string(stall_seconds) +
         " saniyedir bir bayt bile getirmedi";
}

/// The text for `code` without the library's detail.
std::string failure_text(CURL* handle, CURLcode code, const std::string& url, long stall_seconds) {
  const std::string host = host_for_messages(url);
  if (code == CURLE_OPERATION_TIMEDOUT) return timeout_text(handle, host, stall_seconds);
  for (const auto& known : kFailureTexts) {
    if (known.code == code) return substitute(substitute(known.text, "{host}", host), "{url}", url);
  }
  return host + " ile bağlantıda bir sorun çıktı";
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
  set(CURLOPT_CONNECTTIMEOUT, kCurlConnectSeconds);
  // A slow line may take hours for a large video; only a line that stopped moving is given up.
  set(CURLOPT_LOW_SPEED_LIMIT, 1L);
  set(CURLOPT_LOW_SPEED_TIME, stall_seconds);
  set(CURLOPT_NOSIGNAL, 1L);
  return ok;
}

std::optional<std::pair<std::string, std::string>> parse_header_line(std::string_view line) {
  const auto colon = line.find(':');
  if (line.starts_with("HTTP/") || colon == std::string_view::npos) return std::nullopt;
  return std::pair{ascii_lower(trim_blanks(line.substr(0, colon))),
                   std::string(trim_blanks(line.substr(colon + 1)))};
}

}  // namespace indir
