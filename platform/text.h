#pragma once

#include <string>
#include <string_view>

namespace indir {

/// `text` with the ASCII letters A-Z lowered and every other byte kept: protocol words (header
/// names, hosts, parameter names) compare this way whatever the user's locale.
std::string ascii_lower(std::string_view text);

/// `text` without blanks, tabs, CRs and LFs at either end.
std::string_view trim_blanks(std::string_view text);

}  // namespace indir
