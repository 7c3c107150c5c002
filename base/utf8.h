#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace indir {

/// `bytes` with every ill-formed UTF-8 sequence replaced by U+FFFD, one
/// replacement per maximal ill-formed subpart.
std::string sanitize_utf8(std::string_view bytes);

/// Appends code point `c` to `out` in UTF-8; a surrogate or a value beyond U+10FFFF as U+FFFD.
void append_utf8(std::string& out, char32_t c);

/// `text`'s code points in UTF-8, each as append_utf8 writes it.
std::string encode_utf8(std::u32string_view text);

/// True for a control character: C0 (NUL to U+001F), DEL and C1 (U+0080-009F).
bool is_control_char(char32_t c);

/// True for the characters that change how text around them is shown without showing anything
/// themselves: bidi controls (U+202A-202E, U+2066-2069, U+200E/200F, U+061C) and zero-width ones
/// (U+200B-200D, U+2060, U+FEFF). Text from elsewhere can use them to disguise what it says.
bool is_invisible_control(char32_t c);

/// Removes the is_invisible_control characters of `text`, except a zero-width joiner between two
/// visible characters beyond ASCII: there it builds one emoji of several or joins the letters of
/// some scripts, and hides nothing.
void remove_invisible_controls(std::u32string& text);

/// `text` fit to print on a terminal line: ill-formed UTF-8 as in sanitize_utf8, control
/// characters but the tab (C0, DEL, C1: escapes, CR, LF, NUL...) each as a blank, invisible ones
/// removed as remove_invisible_controls does.
std::string printable_text(std::string_view text);

/// Decodes well-formed UTF-8 (as sanitize_utf8 returns) into code points.
std::u32string decode_utf8(std::string_view text);

/// `text` in UTF-16, for systems whose calls take it; ill-formed UTF-8 becomes U+FFFD as in
/// sanitize_utf8.
std::u16string utf8_to_utf16(std::string_view text);

/// UTF-16 `text` in UTF-8; an unpaired surrogate becomes U+FFFD.
std::string utf16_to_utf8(std::u16string_view text);

/// True when `text` is well-formed UTF-8 free of control characters (C0, DEL, C1): text a user
/// can read back, and a name every file system takes without cutting or guessing.
bool is_plain_text(std::string_view text);

/// `name` fit to quote in a message: ill-formed bytes and control characters as U+FFFD, and
/// beyond `max_chars` characters shortened in the middle with "…" (both ends tell the most).
std::string quote_name(std::string_view name, std::size_t max_chars = 80);

/// The path named by UTF-8 `text`, whatever the system's own encoding of paths (on Windows the
/// narrow one is the ANSI code page). Throws StorageError when `text` holds a NUL, which every
/// system call would take for the end of the name.
std::filesystem::path path_from_utf8(std::string_view text);

/// `path` in UTF-8, for messages and for names the program compares.
std::string path_to_utf8(const std::filesystem::path& path);

}  // namespace indir
