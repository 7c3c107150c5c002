#pragma once

// What the WinHTTP transport (make_http() and make_http_for_tests() of os/http.h) shares with the
// media engine's WinHTTP driver: taking an address apart, trusting only a test CA, reading an
// answer's headers, and the Turkish text of a failure.

#include <windows.h>
// After windows.h, which they need.
#include <wincrypt.h>
#include <winhttp.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "os/http_backend.h"

namespace indir {

/// The failure a WinHTTP or Windows Sockets error `code` stands for. Windows and wine report some
/// failures with different codes (an untrusted certificate, a timeout): both map the same.
FailureKind winhttp_failure(unsigned long code);

/// The kind of a failure with `code`: a timeout while `connecting` (secure handshake included)
/// is kConnectTimedOut.
FailureKind winhttp_failure_kind(unsigned long code, bool connecting);

/// The Turkish text of a transfer to `url` that failed with WinHTTP error `code`, the code
/// appended; a timeout reads as a connect timeout after `connect_seconds` while `connecting`,
/// else as a stall of `stall_seconds`.
std::string winhttp_failure_text(unsigned long code, const std::string& url, bool connecting,
                                 long connect_seconds, long stall_seconds);

struct InternetCloser {
  void operator()(HINTERNET handle) const { WinHttpCloseHandle(handle); }
};
/// A WinHTTP handle, closed when dropped.
using Internet = std::unique_ptr<void, InternetCloser>;

/// Keeps the requests of `session` to HTTP/1.1, as the libcurl transport is (its kHttpVersion
/// says why): the media engine's parallel transfers must be connections of their own. WinHTTP
/// speaks HTTP/2 only when asked; this asks for no other version, and where the option is unknown
/// (before Windows 10 1607, wine) WinHTTP has HTTP/1.1 alone anyway.
void keep_to_http_1_1(HINTERNET session);

/// The parts of an https address WinHTTP takes apart.
struct Target {
  std::wstring host;
  INTERNET_PORT port = INTERNET_DEFAULT_HTTPS_PORT;
  std::wstring path;  ///< with the query
};

/// `url` taken apart. Throws NetworkError for an address that is not https or not well formed.
Target crack(const std::string& url);

/// The headers of the answer on `request`, names in lower case; empty when WinHTTP has none.
std::vector<std::pair<std::string, std::string>> answer_headers(HINTERNET request);

/// The status code of the answer on `request`; 0 when there is none.
long answer_status(HINTERNET request);

/// The certificates a test transport trusts instead of the system's: a chain engine whose only
/// roots are those of one PEM file. WinHTTP is told to accept an unknown root (allow_unknown_ca),
/// and the server's certificate is then checked here (trusted), before any of the answer is read.
class TrustedRoots {
 public:
  /// Reads the PEM certificates of `ca_file`. Throws NetworkError when it holds none.
  explicit TrustedRoots(const std::string& ca_file);
  ~TrustedRoots();
  TrustedRoots(const TrustedRoots&) = delete;
  TrustedRoots& operator=(const TrustedRoots&) = delete;

  /// Lets the not yet sent `request` through a handshake with a root WinHTTP does not know.
  static void allow_unknown_ca(HINTERNET request);

  /// True when the certificate the server of the sent `request` showed chains to one of our
  /// roots and is made out to `host`.
  bool trusted(HINTERNET request, const std::wstring& host) const;

 private:
  bool trusts(PCCERT_CONTEXT server, const std::wstring& host) const;
  bool add_pem_file(const std::string& ca_file);
  bool add_certificate(const std::string& pem);

  HCERTSTORE store_ = nullptr;
  HCERTCHAINENGINE engine_ = nullptr;
};

}  // namespace indir
