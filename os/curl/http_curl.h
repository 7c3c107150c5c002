#pragma once

#include <memory>
#include <string>

#include "os/http.h"

namespace indir {

/// The real transport, except that it trusts only the certificates in `ca_file` and gives up
/// after `stall_seconds` without a byte. For tests against a loopback server; the program itself
/// always uses make_http().
std::unique_ptr<Http> make_http_for_tests(const std::string& ca_file, long stall_seconds = 30);

}  // namespace indir
