#pragma once

#include <string>
#include <string_view>

namespace indir {

/// `bytes` with every ill-formed UTF-8 sequence replaced by U+FFFD, one
/// replacement per maximal ill-formed subpart.
std::string sanitize_utf8(std::string_view bytes);

/// Decodes well-formed UTF-8 (as sanitize_utf8 returns) into code points.
std::u32string decode_utf8(std::string_view text);

}  // namespace indir
