#pragma once

// UTF-8, the program's text everywhere, and UTF-16, the text of Windows' wide calls. Shared by
// the win32 backends; not a service of its own.

#include <string>
#include <string_view>

#include "base/utf8.h"

namespace indir {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows' wide characters are UTF-16 units");

/// `utf8` as Windows' wide text; ill-formed UTF-8 becomes U+FFFD.
inline std::wstring to_wide(std::string_view utf8) {
  const std::u16string units = utf8_to_utf16(utf8);
  return std::wstring(units.begin(), units.end());
}

/// Windows' wide `text` in UTF-8; an unpaired surrogate becomes U+FFFD.
inline std::string from_wide(std::wstring_view text) {
  return utf16_to_utf8(std::u16string(text.begin(), text.end()));
}

}  // namespace indir
