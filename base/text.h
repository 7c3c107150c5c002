#pragma once

#include <cstddef>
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

/// True when `text` is 1 to `max_size` bytes of printable ASCII (blank to tilde): safe to send
/// back to a server in a header or a request body, whoever wrote it.
bool is_printable_ascii(std::string_view text, std::size_t max_size);

/// `bytes` for the user, as file managers show sizes: "3,2 GB" from 1 GiB up, else "850,4 MB",
/// one decimal after a comma; `round_up` rounds up (what is needed is never understated), else
/// down (nor is what is free overstated).
std::string size_text(std::uint64_t bytes, bool round_up);

}  // namespace indir
