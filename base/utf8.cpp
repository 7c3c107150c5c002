/*
 * Converts text between UTF-8, UTF-16 and code points, and cleans it for terminals and messages.
 * sequence_length is the one judge of UTF-8 input: sanitize_utf8 and decode_utf8 both step through
 * text with it, so they break ill-formed text at the same points. append_utf8 writes single code
 * points, for encode_utf8 and utf16_to_utf8. printable_text and quote_name decode first, change
 * whole code points and encode again, so no cut or replacement splits a character.
 */
#include "base/utf8.h"

#include <algorithm>
#include <cstdint>

#include "base/errors.h"

namespace indir {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the well-formed sequence at the start of `s`, or 0 when the first
// byte starts none; `*subpart` then gets the length of the maximal ill-formed
// subpart to replace with one U+FFFD.
std::size_t sequence_length(std::string_view s, std::size_t* subpart) {
  // `s` must not be empty, as its first byte is read unchecked; both callers loop only while text
  // is left.
  const auto b0 = static_cast<std::uint8_t>(s[0]);
  *subpart = 1;
  if (b0 < 0x80) return 1;
  std::size_t need = 0;
  // The range for the next byte, narrowed for the second one only. After E0 it starts at A0 and
  // after F0 at 90, which shuts out overlong forms; after ED it ends at 9F, which shuts out
  // surrogates; after F4 it ends at 8F, which stops at U+10FFFF.
  std::uint8_t lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    // Continuation bytes 80-BF, C0 and C1 (overlong forms only) and F5-FF start no sequence.
    return 0;
  }
  for (std::size_t i = 1; i <= need; ++i) {
    if (i >= s.size()) return 0;
    const auto b = static_cast<std::uint8_t>(s[i]);
    // `*subpart` holds the bytes accepted so far. E2 82 followed by "x" fails here with 2, so both
    // bytes share one replacement; ED A0 80 fails at its second byte with 1, and its other bytes
    // are then judged alone.
    if (b < lo || b > hi) return 0;
    lo = 0x80;
    hi = 0xBF;
    *subpart = i + 1;
  }
  return need + 1;
}

}  // namespace

void append_utf8(std::string& out, char32_t c) {
  if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = 0xFFFD;
  const auto byte = [](char32_t bits) { return static_cast<char>(bits); };
  if (c < 0x80) {
    out += byte(c);
  } else if (c < 0x800) {
    out += byte(0xC0 | (c >> 6));
    out += byte(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    // U+20AC, for example, splits into 2, 02 and 2C and is written as E2 82 AC.
    out += byte(0xE0 | (c >> 12));
    out += byte(0x80 | ((c >> 6) & 0x3F));
    out += byte(0x80 | (c & 0x3F));
  } else {
    out += byte(0xF0 | (c >> 18));
    out += byte(0x80 | ((c >> 12) & 0x3F));
    out += byte(0x80 | ((c >> 6) & 0x3F));
    out += byte(0x80 | (c & 0x3F));
  }
}

std::string encode_utf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) append_utf8(out, c);
  return out;
}

bool is_control_char(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

std::string sanitize_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    std::size_t subpart = 0;
    const std::size_t n = sequence_length(bytes, &subpart);
    if (n == 0) {
      out += kReplacement;
      bytes.remove_prefix(subpart);
    } else {
      out += bytes.substr(0, n);
      bytes.remove_prefix(n);
    }
  }
  return out;
}

std::u32string decode_utf8(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  while (!text.empty()) {
    std::size_t subpart = 0;
    std::size_t n = sequence_length(text, &subpart);
    if (n == 0) {
      out += U'\uFFFD';
      text.remove_prefix(subpart);
      continue;
    }
    const auto b0 = static_cast<std::uint8_t>(text[0]);
    // Masks off the length marker of the first byte, leaving 5, 4 or 3 bits of the character. For
    // C3 A7 that is 3, and the loop makes it 3 << 6 | 0x27 = U+00E7.
    char32_t cp = n == 1 ? b0 : n == 2 ? (b0 & 0x1Fu) : n == 3 ? (b0 & 0x0Fu) : (b0 & 0x07u);
    for (std::size_t i = 1; i < n; ++i) {
      cp = (cp << 6) | (static_cast<std::uint8_t>(text[i]) & 0x3Fu);
    }
    out += cp;
    text.remove_prefix(n);
  }
  return out;
}

bool is_invisible_control(char32_t c) {
  return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x200E ||
         c == 0x200F || c == 0x061C || (c >= 0x200B && c <= 0x200D) || c == 0x2060 || c == 0xFEFF;
}

void remove_invisible_controls(std::u32string& text) {
  const auto visible_beyond_ascii = [](char32_t c) {
    return c >= 0x80 && !is_invisible_control(c);
  };
  // Compacts in place: `kept` never passes `i`, so no character is overwritten before it is read.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char32_t c = text[i];
    // The left neighbour is the last character kept, the right one the next as it stands in the
    // text. Of two joiners in a row between emoji, the first is therefore dropped and the second
    // kept.
    const bool joins = c == 0x200D && kept > 0 && visible_beyond_ascii(text[kept - 1]) &&
                       i + 1 < text.size() && visible_beyond_ascii(text[i + 1]);
    if (!is_invisible_control(c) || joins) text[kept++] = c;
  }
  text.resize(kept);
}

std::string printable_text(std::string_view text) {
  std::u32string chars = decode_utf8(text);
  for (char32_t& c : chars) {
    // A tab only moves on along the line: it is kept, as titles use it.
    if (is_control_char(c) && c != U'\t') c = U' ';
  }
  // Comes after the blanking: a C1 control such as U+0085 lies beyond ASCII and would otherwise
  // count as a visible neighbour and keep a joiner.
  remove_invisible_controls(chars);
  return encode_utf8(chars);
}

std::u16string utf8_to_utf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (char32_t c : decode_utf8(text)) {
    if (c < 0x10000) {
      out += static_cast<char16_t>(c);
    } else {
      // U+1F61B leaves 0xF61B: its upper ten bits, 0x3D, give D83D and its lower ten, 0x21B, give
      // DE1B.
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    }
  }
  return out;
}

std::string utf16_to_utf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char32_t unit = text[i];
    const bool high = unit >= 0xD800 && unit <= 0xDBFF;
    const bool low_follows = i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF;
    if (high && low_follows) {
      // ++i uses up the low half, so the loop does not meet it again as a lone surrogate.
      append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (text[++i] - 0xDC00));
    } else {
      append_utf8(out, unit);  // a lone surrogate comes out as U+FFFD
    }
  }
  return out;
}

bool is_plain_text(std::string_view text) {
  // sanitize_utf8 returns well-formed text unchanged, so a difference means broken bytes. A U+FFFD
  // already in the text passes.
  if (sanitize_utf8(text) != text) return false;
  const std::u32string chars = decode_utf8(text);
  return std::none_of(chars.begin(), chars.end(), is_control_char);
}

std::string quote_name(std::string_view name, std::size_t max_chars) {
  std::u32string chars = decode_utf8(name);
  for (char32_t& c : chars) {
    if (is_control_char(c)) c = U'\uFFFD';
  }
  // A limit of 0 means no shortening; without that test max_chars - 1 would wrap around to a huge
  // number.
  if (chars.size() > max_chars && max_chars > 0) {
    // The end of a path is its file name, the part most worth seeing.
    const std::size_t head = (max_chars - 1) / 2;
    // One place goes to the ellipsis: a limit of 80 keeps 39 characters in front and 40 at the
    // end.
    const std::size_t tail = max_chars - 1 - head;
    chars = chars.substr(0, head) + U'\u2026' + chars.substr(chars.size() - tail);
  }
  return encode_utf8(chars);
}

std::filesystem::path path_from_utf8(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) {
    // quote_name shows the NUL as U+FFFD; left raw, it would end the message early for whoever
    // reads what() as a C string.
    throw StorageError(quote_name(text) + " adında NUL karakteri var, böyle bir ad olamaz");
  }
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string path_to_utf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace indir
