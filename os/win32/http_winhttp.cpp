// HTTPS through WinHTTP, part of every Windows: synchronous calls, one session per transport so
// that connections are reused, the system's proxy settings and certificate store, redirects left
// to the caller.
#include "os/win32/http_winhttp.h"

// windows.h first: the others build on its types.
#include <windows.h>
// (a block of its own, so that sorting the includes keeps this order)
#include <wincrypt.h>
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.h"
#include "base/text.h"
#include "base/url.h"
#include "os/http.h"
#include "os/win32/wide.h"

namespace indir {
namespace {

/// Where a request was when it failed: a timeout means another thing in each.
enum class Phase { kConnecting, kReceiving };

struct KnownCode {
  unsigned long code;
  FailureKind failure;
};
// winhttp_failure() searches this from the top, and a code that is not listed becomes kOther. A
// timeout is entered as plain kTimedOut because the code alone does not tell the phase;
// winhttp_failure_kind() adds that.
constexpr KnownCode kKnownCodes[] = {
    {ERROR_WINHTTP_NAME_NOT_RESOLVED, FailureKind::kHostNotFound},
    {ERROR_WINHTTP_CANNOT_CONNECT, FailureKind::kConnectFailed},
    {WSAECONNREFUSED, FailureKind::kConnectFailed},
    {ERROR_WINHTTP_TIMEOUT, FailureKind::kTimedOut},
    {WSAETIMEDOUT, FailureKind::kTimedOut},  // wine's receive timeout
    {ERROR_WINHTTP_SECURE_FAILURE, FailureKind::kUntrustedCertificate},
    {ERROR_WINHTTP_SECURE_CHANNEL_ERROR, FailureKind::kUntrustedCertificate},  // wine's
    {ERROR_WINHTTP_SECURE_INVALID_CA, FailureKind::kUntrustedCertificate},
    {ERROR_WINHTTP_SECURE_CERT_DATE_INVALID, FailureKind::kUntrustedCertificate},
    {ERROR_WINHTTP_SECURE_CERT_CN_INVALID, FailureKind::kUntrustedCertificate},
    {ERROR_WINHTTP_SECURE_INVALID_CERT, FailureKind::kUntrustedCertificate},
    {ERROR_WINHTTP_SECURE_CERT_REVOKED, FailureKind::kUntrustedCertificate},
    {ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE, FailureKind::kUntrustedCertificate},
    {ERROR_WINHTTP_CONNECTION_ERROR, FailureKind::kBroken},
    {WSAECONNRESET, FailureKind::kBroken},
    {WSAECONNABORTED, FailureKind::kBroken},
    {ERROR_WINHTTP_INVALID_SERVER_RESPONSE, FailureKind::kUnintelligible},
    {ERROR_WINHTTP_HEADER_NOT_FOUND, FailureKind::kUnintelligible},
    {ERROR_WINHTTP_UNRECOGNIZED_SCHEME, FailureKind::kNotHttps},
    {ERROR_WINHTTP_INVALID_URL, FailureKind::kBadAddress},
    {ERROR_WINHTTP_AUTODETECTION_FAILED, FailureKind::kProxyNotFound},
    {ERROR_WINHTTP_UNABLE_TO_DOWNLOAD_SCRIPT, FailureKind::kProxyNotFound},
    {ERROR_WINHTTP_BAD_AUTO_PROXY_SCRIPT, FailureKind::kProxyNotFound},
    {ERROR_NOT_ENOUGH_MEMORY, FailureKind::kOutOfMemory},
    {ERROR_OUTOFMEMORY, FailureKind::kOutOfMemory},
};

/// Sets what bounds the secure handshake of `request` and its wait for the answer's headers to
/// `ms`; its name lookup and connection keep `connect_ms`. WinHTTP times the handshake by its
/// send and receive timeouts, wine by the one for an answer's headers, neither by the connect one.
bool set_waits(HINTERNET request, int connect_ms, int ms) {
  DWORD headers = static_cast<DWORD>(ms);
  return WinHttpSetTimeouts(request, connect_ms, connect_ms, ms, ms) &&
         WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &headers,
                          sizeof headers);
}

// Builds one "name: value" line per header, each ended by CR LF as WinHttpAddRequestHeaders
// expects. A request without headers gives an empty string, which open() checks for.
std::wstring header_block(const HttpRequest& request) {
  std::string block;
  for (const auto& [name, value] : request.headers) block += name + ": " + value + "\r\n";
  return to_wide(block);
}

class WinHttp : public Http {
 public:
  WinHttp(const std::string& ca_file, const HttpDeadlines& deadlines) : deadlines_(deadlines) {
    // No agent of our own: only the caller's headers speak for the program.
    session_.reset(WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                               WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session_) throw NetworkError("ağ bağlantısı hazırlanamadı");
    keep_to_http_1_1(session_.get());
    const int stall_ms = static_cast<int>(deadlines.stall_seconds * 1000);
    const int connect_ms = static_cast<int>(deadlines.connect_seconds * 1000);
    // A redirect then comes back as an ordinary answer with its own status and headers.
    DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    // The four times are for name lookup, connecting, sending and receiving, in that order. With
    // connect_seconds at 10, lookup and connecting may take 10,000 ms each. Handles opened from
    // the session inherit them, so they are set before any request exists.
    if (!WinHttpSetTimeouts(session_.get(), connect_ms, connect_ms, stall_ms, stall_ms) ||
        !WinHttpSetOption(session_.get(), WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never)) {
      throw NetworkError("ağ bağlantısı hazırlanamadı");
    }
    // Asks for compressed answers and unpacks them. Where WinHTTP cannot (before Windows 8.1, and
    // wine 8) it asks for none, and the answers come plain.
    DWORD decompress = WINHTTP_DECOMPRESSION_FLAG_ALL;
    WinHttpSetOption(session_.get(), WINHTTP_OPTION_DECOMPRESSION, &decompress, sizeof decompress);
    // This may throw; session_ is a finished member by then, so its handle is still closed.
    if (!ca_file.empty()) roots_ = std::make_unique<TrustedRoots>(ca_file);
  }

  HttpResponse send(const HttpRequest& request, std::size_t max_body) override {
    return run(request, nullptr, max_body);
  }

  HttpResponse fetch(const HttpRequest& request, const BodySink& sink) override {
    return run(request, &sink, kErrorBodyCap);
  }

 private:
  HttpResponse run(const HttpRequest& request, const BodySink* sink, std::size_t limit) {
    // Started before anything else, so answer_seconds covers lookup, connecting and the handshake
    // as well as the body.
    started_ = std::chrono::steady_clock::now();
    const Target target = crack(request.url);
    // Only records host and port; the network is first touched by WinHttpSendRequest in
    // exchange().
    const Internet connection(WinHttpConnect(session_.get(), target.host.c_str(), target.port, 0));
    if (!connection) fail(request.url, Phase::kConnecting);
    // Declared after `connection`, so the request handle is closed before its parent on every way
    // out, exceptions included.
    const Internet handle = open(connection.get(), request, target);
    exchange(handle.get(), request, target);
    HttpResponse response;
    // Status and headers can be queried only once WinHttpReceiveResponse has succeeded, which is
    // the last step of exchange().
    response.status = answer_status(handle.get());
    response.headers = answer_headers(handle.get());
    read_body(handle.get(), request.url, sink, limit, response);
    return response;
  }

  Internet open(HINTERNET connection, const HttpRequest& request, const Target& target) {
    // The address goes out as the caller wrote it, escapes and all.
    Internet handle(WinHttpOpenRequest(
        connection, to_wide(request.method).c_str(), target.path.c_str(), nullptr,
        WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
        WINHTTP_FLAG_SECURE | WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY));
    if (!handle) fail(request.url, Phase::kConnecting);
    const std::wstring headers = header_block(request);
    // A length of -1 lets WinHTTP measure the null-terminated block itself. ADD with REPLACE sets
    // a header whether or not the request already has one of that name.
    if (!headers.empty() &&
        !WinHttpAddRequestHeaders(handle.get(), headers.c_str(), DWORD(-1),
                                  WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE)) {
      fail(request.url, Phase::kConnecting);
    }
    // Has to happen before the request is sent, since the handshake takes place during the send.
    // The check this waives is made up for by trusted() in exchange().
    if (roots_) TrustedRoots::allow_unknown_ca(handle.get());
    return handle;
  }

  /// Sends the request and waits for the answer's headers. While the request goes out, its
  /// secure handshake included, the connect deadline holds; then the stall's.
  void exchange(HINTERNET handle, const HttpRequest& request, const Target& target) {
    const auto size = static_cast<DWORD>(request.body.size());
    void* body = size ? const_cast<char*>(request.body.data()) : WINHTTP_NO_REQUEST_DATA;
    const int connect_ms = static_cast<int>(deadlines_.connect_seconds * 1000);
    if (!set_waits(handle, connect_ms, connect_ms) ||
        !WinHttpSendRequest(handle, WINHTTP_NO_ADDITIONAL_HEADERS, 0, body, size, size, 0)) {
      fail(request.url, Phase::kConnecting);
    }
    if (!set_waits(handle, connect_ms, static_cast<int>(deadlines_.stall_seconds * 1000))) {
      fail(request.url, Phase::kReceiving);
    }
    if (roots_ && !roots_->trusted(handle, target.host)) {
      throw LastingNetworkError(
          transfer_failure_text(FailureKind::kUntrustedCertificate, request.url));
    }
    if (!WinHttpReceiveResponse(handle, nullptr)) fail(request.url, Phase::kReceiving);
  }

  void read_body(HINTERNET handle, const std::string& url, const BodySink* sink, std::size_t limit,
                 HttpResponse& response) {
    std::vector<char> buffer(64 * 1024);
    for (;;) {
      // Only what has arrived is read, so that a trickle cannot outlast the answer's deadline.
      DWORD waiting = 0;
      // Waits until something has arrived or the answer has ended; success with 0 bytes waiting is
      // the end of the body.
      if (!WinHttpQueryDataAvailable(handle, &waiting)) fail(url, Phase::kReceiving);
      if (waiting == 0) return;
      DWORD got = 0;
      // At most 64 KiB per turn; the rest stays waiting for the next one. With 150,000 bytes
      // waiting, this reads 65,536 and leaves 84,464.
      const DWORD size = std::min(waiting, static_cast<DWORD>(buffer.size()));
      if (!WinHttpReadData(handle, buffer.data(), size, &got)) fail(url, Phase::kReceiving);
      if (got == 0) return;
      // Checked after each read and before the bytes are passed on, so a piece that arrives too
      // late is not delivered. Seconds are rounded down: with a deadline of 30, 29.9 seconds still
      // pass and 30.0 do not.
      if (seconds_since_start() >= deadlines_.answer_seconds) {
        throw NetworkError(answer_timeout_text(host_for_messages(url), deadlines_.answer_seconds));
      }
      const BodyStop stop =
          route_body(sink, response.status, limit, response.body, buffer.data(), got);
      // kNone means go on reading. Any other stop leaves the loop, by exception or by returning.
      if (stop != BodyStop::kNone) return throw_for_stop(stop, url);
    }
  }

  /// Throws the NetworkError for the last WinHTTP call's failure.
  /// A timeout while connecting names the time it took: WinHTTP times the secure handshake with
  /// its receive timeout, not its connect one.
  [[noreturn]] void fail(const std::string& url, Phase phase) const {
    const unsigned long code = GetLastError();
    const bool connecting = phase == Phase::kConnecting;
    // Wine ends a handshake that outlasts its deadline as a failed secure channel, the code it
    // gives an untrusted certificate too: one that took the whole deadline ran out of time.
    if (connecting && code == ERROR_WINHTTP_SECURE_CHANNEL_ERROR &&
        seconds_since_start() >= deadlines_.connect_seconds) {
      throw_failure(FailureKind::kConnectTimedOut,
                    connect_timeout_text(host_for_messages(url), seconds_since_start()) +
                        " (WinHTTP hata kodu " + std::to_string(code) + ")");
    }
    throw_failure(winhttp_failure_kind(code, connecting),
                  winhttp_failure_text(code, url, connecting, seconds_since_start(),
                                       deadlines_.stall_seconds));
  }

  // Whole seconds rounded down, 2.9 giving 2. The steady clock keeps changes of the system time
  // out of the deadline.
  long seconds_since_start() const {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::steady_clock::now() - started_)
                                 .count());
  }

  Internet session_;
  std::unique_ptr<TrustedRoots> roots_;  // null: the system's certificates
  HttpDeadlines deadlines_;
  // Set by run() for each request; the deadline check and the connect timeout's text both count
  // from it.
  std::chrono::steady_clock::time_point started_;
};

}  // namespace

void keep_to_http_1_1(HINTERNET session) {
  DWORD versions = 0;  // without WINHTTP_PROTOCOL_FLAG_HTTP2
  WinHttpSetOption(session, WINHTTP_OPTION_ENABLE_HTTP_PROTOCOL, &versions, sizeof versions);
}

Target crack(const std::string& url) {
  // Checked first, so that another scheme is reported as kNotHttps and not as a malformed address.
  if (!is_https_address(url)) {
    throw LastingNetworkError(transfer_failure_text(FailureKind::kNotHttps, url));
  }
  const std::wstring wide = to_wide(url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  // A nonzero length with a null pointer asks WinHttpCrackUrl for pointers into `wide` instead of
  // copies. They are not null-terminated, so the strings below are built with explicit lengths,
  // and while `wide` still exists.
  parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength = DWORD(-1);
  if (!WinHttpCrackUrl(wide.c_str(), 0, 0, &parts) || parts.dwHostNameLength == 0) {
    throw LastingNetworkError(transfer_failure_text(FailureKind::kBadAddress, url));
  }
  std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
  // WinHTTP splits the query off: path "/a" and extra part "?b=1" are joined again to "/a?b=1".
  path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  // The port is the one in the address, or the scheme's default. A request needs a path, so an
  // empty one becomes "/".
  return {std::wstring(parts.lpszHostName, parts.dwHostNameLength), parts.nPort,
          path.empty() ? L"/" : path};
}

std::vector<std::pair<std::string, std::string>> answer_headers(HINTERNET request) {
  DWORD size = 0;
  // Meant to fail: without a buffer, WinHTTP only stores the needed size in `size`, in bytes and
  // with the terminator.
  WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                      nullptr, &size, WINHTTP_NO_HEADER_INDEX);
  // From bytes to characters of two bytes each: 200 bytes make room for 100.
  std::wstring raw(size / sizeof(wchar_t), L'\0');
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                           raw.data(), &size, WINHTTP_NO_HEADER_INDEX)) {
    return {};
  }
  // After success `size` no longer counts the terminator, so this cuts it off.
  raw.resize(size / sizeof(wchar_t));
  std::vector<std::pair<std::string, std::string>> headers;
  const std::string text = from_wide(raw);
  for (std::size_t start = 0; start < text.size();) {
    // When no line break is left, find() gives npos and min() turns it into the end of the text.
    // The last line is thus still read, and `start` then lies past the end, which stops the loop.
    const std::size_t end = std::min(text.find('\n', start), text.size());
    if (auto header = parse_header_line(text.substr(start, end - start))) {
      // A header sent more than once stays as separate entries, in the order received.
      headers.push_back(std::move(*header));
    }
    start = end + 1;
  }
  return headers;
}

long answer_status(HINTERNET request) {
  DWORD status = 0;
  DWORD size = sizeof status;
  // The number flag makes WinHTTP write a DWORD instead of text. If the query fails, `status`
  // keeps its 0.
  WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                      WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
  return static_cast<long>(status);
}

TrustedRoots::TrustedRoots(const std::string& ca_file) {
  // An empty store in memory; it is not tied to any of the system's stores.
  store_ = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
  CERT_CHAIN_ENGINE_CONFIG config{};
  // The older layout, without the last field: wine accepts no other, Windows accepts both.
  config.cbSize = offsetof(CERT_CHAIN_ENGINE_CONFIG, dwExclusiveFlags);
  // Makes the certificates in this store the engine's only roots, in place of the system's.
  config.hExclusiveRoot = store_;
  // The order matters: the store must exist before certificates go in, and the engine is created
  // once they are there. A file that yields no certificate fails here too.
  if (!store_ || !add_pem_file(ca_file) || !CertCreateCertificateChainEngine(&config, &engine_)) {
    if (store_) CertCloseStore(store_, 0);  // no destructor runs for a constructor that throws
    throw NetworkError(transfer_failure_text(FailureKind::kCaListUnreadable, ""));
  }
}

TrustedRoots::~TrustedRoots() {
  // The engine was built on the store, so it goes first. Both handles are set here, since the
  // destructor runs only for an object whose constructor finished.
  CertFreeCertificateChainEngine(engine_);
  CertCloseStore(store_, 0);
}

void TrustedRoots::allow_unknown_ca(HINTERNET request) {
  // Waives only the unknown root; WinHTTP itself still refuses a wrong host name or an expired
  // certificate.
  DWORD flags = SECURITY_FLAG_IGNORE_UNKNOWN_CA;
  WinHttpSetOption(request, WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof flags);
}

bool TrustedRoots::trusted(HINTERNET request, const std::wstring& host) const {
  PCCERT_CONTEXT server = nullptr;
  DWORD size = sizeof server;
  // Hands out a reference that the caller must free, which happens below whatever trusts() finds.
  // Without a certificate to look at, the answer is no.
  if (!WinHttpQueryOption(request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &server, &size)) {
    return false;
  }
  const bool trusted = trusts(server, host);
  CertFreeCertificateContext(server);
  return trusted;
}

bool TrustedRoots::trusts(PCCERT_CONTEXT server, const std::wstring& host) const {
  CERT_CHAIN_PARA para{};
  para.cbSize = sizeof para;
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  // The certificate's own store is passed along so that intermediate certificates sent by the
  // server can be found. A null time means now.
  if (!CertGetCertificateChain(engine_, server, nullptr, server->hCertStore, &para, 0, nullptr,
                               &chain)) {
    return false;
  }
  SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
  ssl.cbSize = sizeof ssl;
  ssl.dwAuthType = AUTHTYPE_SERVER;
  // The policy compares the certificate's names with this one. The field is not const but is only
  // read, and `host` must outlive the policy call.
  ssl.pwszServerName = const_cast<wchar_t*>(host.c_str());
  CERT_CHAIN_POLICY_PARA policy{};
  policy.cbSize = sizeof policy;
  policy.pvExtraPolicyPara = &ssl;
  // The policy call's return value only says that the check could be made; the verdict lands in
  // dwError, so both are tested.
  CERT_CHAIN_POLICY_STATUS status{};
  status.cbSize = sizeof status;
  // Wine's policy accepts a chain that ends short of a root: the chain's own status says so.
  const bool trusted =
      CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &status) &&
      status.dwError == 0 && chain->TrustStatus.dwErrorStatus == CERT_TRUST_NO_ERROR;
  CertFreeCertificateChain(chain);
  return trusted;
}

bool TrustedRoots::add_pem_file(const std::string& ca_file) {
  // A file that cannot be opened reads as empty text, so nothing is added and the constructor
  // throws.
  std::ifstream in(ca_file, std::ios::binary);
  const std::string pem{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  constexpr std::string_view kEnd = "-----END CERTIFICATE-----";
  bool added = false;
  for (std::size_t at = pem.find("-----BEGIN"); at != std::string::npos;
       at = pem.find("-----BEGIN", at + 1)) {
    const std::size_t end = pem.find(kEnd, at);
    // A last block without its end marker is ignored; certificates before it stay added.
    if (end == std::string::npos) break;
    // add_certificate() stands on the left so that it runs for every block. With the operands
    // swapped, || would skip it once one certificate had been added.
    added = add_certificate(pem.substr(at, end + kEnd.size() - at)) || added;
  }
  return added;
}

bool TrustedRoots::add_certificate(const std::string& pem) {
  DWORD size = 0;
  const auto length = static_cast<DWORD>(pem.size());
  // The first pass has no buffer and only yields the decoded size; the second, below, decodes into
  // a vector of that size.
  if (!CryptStringToBinaryA(pem.c_str(), length, CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr,
                            nullptr)) {
    return false;
  }
  std::vector<BYTE> der(size);
  return CryptStringToBinaryA(pem.c_str(), length, CRYPT_STRING_BASE64HEADER, der.data(), &size,
                              nullptr, nullptr) &&
         CertAddEncodedCertificateToStore(store_, X509_ASN_ENCODING, der.data(), size,
                                          CERT_STORE_ADD_ALWAYS, nullptr);
}

// `connecting` changes timeouts alone: ERROR_WINHTTP_TIMEOUT becomes kConnectTimedOut, while a
// reset connection stays kBroken in either phase.
FailureKind winhttp_failure_kind(unsigned long code, bool connecting) {
  const FailureKind failure = winhttp_failure(code);
  return failure == FailureKind::kTimedOut && connecting ? FailureKind::kConnectTimedOut : failure;
}

std::string winhttp_failure_text(unsigned long code, const std::string& url, bool connecting,
                                 long connect_seconds, long stall_seconds) {
  const FailureKind failure = winhttp_failure(code);
  const std::string host = host_for_messages(url);
  std::string text = transfer_failure_text(failure, url);
  // Timeouts get a text of their own because the general one is not given the seconds.
  // winhttp_failure() is used above, so both phases still arrive here as kTimedOut.
  if (failure == FailureKind::kTimedOut) {
    text =
        connecting ? connect_timeout_text(host, connect_seconds) : stall_text(host, stall_seconds);
  }
  // The code is appended to every text; a WinHTTP timeout ends in "(WinHTTP hata kodu 12002)".
  return text + " (WinHTTP hata kodu " + std::to_string(code) + ")";
}

FailureKind winhttp_failure(unsigned long code) {
  for (const auto& known : kKnownCodes) {
    if (known.code == code) return known.failure;
  }
  return FailureKind::kOther;
}

std::unique_ptr<Http> make_http() { return std::make_unique<WinHttp>("", HttpDeadlines()); }

// Runs the same WinHttp code as make_http(), so tests differ only in the roots trusted and in the
// deadlines.
std::unique_ptr<Http> make_http_for_tests(const std::string& ca_file,
                                          const HttpDeadlines& deadlines) {
  return std::make_unique<WinHttp>(ca_file, deadlines);
}

}  // namespace indir
