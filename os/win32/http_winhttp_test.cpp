// What only the WinHTTP transport has: the codes Windows and wine report, each mapped to the
// description the program gives for it on every system. The transport's behaviour is checked
// against a loopback server in os/http_test.cpp.
#include "os/win32/http_winhttp.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <winhttp.h>

namespace indir {
namespace {

TEST(WinHttpFailure, WindowsAndWineCodesMapAlike) {
  struct {
    const char* name;
    unsigned long code;
    FailureKind expected;
  } cases[] = {
      {"untrusted certificate on Windows", ERROR_WINHTTP_SECURE_FAILURE,
       FailureKind::kUntrustedCertificate},
      {"untrusted certificate under wine", ERROR_WINHTTP_SECURE_CHANNEL_ERROR,
       FailureKind::kUntrustedCertificate},
      {"timeout on Windows", ERROR_WINHTTP_TIMEOUT, FailureKind::kTimedOut},
      {"timeout under wine", WSAETIMEDOUT, FailureKind::kTimedOut},
      {"refused connection", ERROR_WINHTTP_CANNOT_CONNECT, FailureKind::kConnectFailed},
      {"unknown host", ERROR_WINHTTP_NAME_NOT_RESOLVED, FailureKind::kHostNotFound},
      {"connection reset", ERROR_WINHTTP_CONNECTION_ERROR, FailureKind::kBroken},
      {"garbage answer", ERROR_WINHTTP_INVALID_SERVER_RESPONSE, FailureKind::kUnintelligible},
      {"proxy script", ERROR_WINHTTP_AUTODETECTION_FAILED, FailureKind::kProxyNotFound},
      {"anything else", ERROR_INVALID_PARAMETER, FailureKind::kOther},
  };
  for (const auto& c : cases) EXPECT_EQ(winhttp_failure(c.code), c.expected) << c.name;
}

}  // namespace
}  // namespace indir
