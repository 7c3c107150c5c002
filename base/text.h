#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace indir {

/// `text` with the ASCII letters A-Z lowered and every other byte kept: protocol words (header
/// names, hosts, parameter names) compare this way whatever the user's locale.
std::string ascii_lower(std::string_view text);

/// `text` without blanks, tabs, CRs and LFs at either end.
std::string_view trim_blanks(std::string_view text);

/// The whole of `digits` as a decimal number; nothing for signs, blanks, overflow or other text.
std::optional<std::uint64_t> parse_count(std::string_view digits);

}  // namespace indir
