#pragma once

// The part of the WinHTTP transport worth testing on its own; the transport itself is
// make_http() and make_http_for_tests() of os/http.h.

#include "os/http_backend.h"

namespace indir {

/// The failure a WinHTTP or Windows Sockets error `code` stands for. Windows and wine report some
/// failures with different codes (an untrusted certificate, a timeout): both map the same.
FailureKind winhttp_failure(unsigned long code);

}  // namespace indir
