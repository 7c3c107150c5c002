// UTF-8 from outside (titles, paths): repair, decoding and the UTF-16 round trip.

#include <string>

#include "base/utf8.h"
#include "tests/fuzz/fuzz_support.h"

using namespace indir;

namespace {

// Checks the UTF-8 helpers against each other and against well_formed, which shares no code with
// them. The repaired text is the reference: decoding and re-encoding it, decoding the raw bytes,
// and going through UTF-16 must all lead back to it. The input is then read a second time as
// UTF-16 code units.
bool is_scalar(char32_t c) { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }

// An independent reading of well-formedness (the Unicode standard's table of byte sequences).
bool well_formed(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
    const unsigned char lead = b(0);
    // Length 0 marks a byte that cannot lead: 80 to BF only continue a sequence, C0 and C1 would
    // only give overlong forms, and F5 upwards would pass U+10FFFF.
    std::size_t length = lead < 0x80   ? 1
                         : lead < 0xC2 ? 0
                         : lead < 0xE0 ? 2
                         : lead < 0xF0 ? 3
                         : lead < 0xF5 ? 4
                                       : 0;
    // Checked before any b(k) with k above 0, so a sequence cut off at the end is never read past
    // it.
    if (length == 0 || i + length > s.size()) return false;
    unsigned char low = 0x80, high = 0xBF;
    // The second byte's range narrows for four leads: E0 and F0 lose overlong forms, ED loses the
    // surrogates from U+D800, and F4 stops at U+10FFFF.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
    if (length > 1 && (b(1) < low || b(1) > high)) return false;
    for (std::size_t k = 2; k < length; ++k) {
      if (b(k) < 0x80 || b(k) > 0xBF) return false;
    }
    i += length;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = fuzz::as_text(data, size);
  const std::string clean = sanitize_utf8(bytes);
  fuzz::check(well_formed(clean), "sanitize_utf8 gives well-formed UTF-8");
  fuzz::check(sanitize_utf8(clean) == clean, "sanitize_utf8 keeps well-formed text");
  fuzz::check(!well_formed(bytes) || clean == bytes, "well-formed input comes back unchanged");

  const std::u32string code_points = decode_utf8(clean);
  std::string encoded;
  for (char32_t c : code_points) {
    fuzz::check(is_scalar(c), "decode_utf8 gives Unicode scalar values");
    append_utf8(encoded, c);
  }
  fuzz::check(encoded == clean, "decoding then encoding gives the text back");
  // The address check decodes what the user typed as it is.
  fuzz::check(decode_utf8(bytes) == code_points, "decoding raw bytes reads them as repaired");

  const std::u16string wide = utf8_to_utf16(bytes);
  fuzz::check(utf16_to_utf8(wide) == clean, "the UTF-16 round trip equals the repair");

  // The same bytes read as UTF-16 code units, unpaired surrogates included.
  std::u16string units(size / 2, u'\0');
  for (std::size_t i = 0; i < units.size(); ++i) {
    // Pairs are read low byte first, so 41 00 gives U+0041; an odd last byte is left out.
    units[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
  }
  const std::string from_units = utf16_to_utf8(units);
  fuzz::check(well_formed(from_units), "utf16_to_utf8 gives well-formed UTF-8");
  fuzz::check(utf8_to_utf16(from_units).size() <= units.size(), "no more code units than given");
  return 0;
}
