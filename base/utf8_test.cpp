/*
 * Checks the conversions and the text cleaners against exact results, mostly from tables. The rows
 * cover broken bytes, control and invisible characters, and characters of every UTF-8 length. A
 * literal such as "a\xFF" "b" is written in two pieces because "b" is a hex digit and would be
 * read as part of the escape.
 */
#include "base/utf8.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/errors.h"

namespace indir {
namespace {

// The number of U+FFFD matters as much as their presence: a sequence that starts well and is cut
// short gives one, while in an overlong form, a surrogate or a value too large each byte gives its
// own.
TEST(Utf8, SanitizeReplacesEachIllFormedSubpart) {
  struct {
    std::string input;
    std::string expected;
  } cases[] = {
      {"plain", "plain"},
      {"ğüşıöç 😛", "ğüşıöç 😛"},
      {"a\xFF"
       "b",
       "a\uFFFD"
       "b"},
      {"\xC3", "\uFFFD"},  // cut short at the end
      {"\xE2\x82"
       "x",
       "\uFFFD"
       "x"},                                             // cut short in the middle: one replacement
      {"\xC0\xAF", "\uFFFD\uFFFD"},                      // overlong
      {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},            // surrogate
      {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sanitize_utf8(c.input), c.expected) << "input: " << c.input;
  }
}

TEST(Utf8, DecodeGivesCodePoints) {
  EXPECT_EQ(decode_utf8("aç😛"), std::u32string(U"aç😛"));
  EXPECT_EQ(decode_utf8("a\xFF"), std::u32string(U"a\uFFFD"));
}

// Each row is converted both ways, so its two spellings must match exactly. The row of edges has
// the last and first character of each UTF-8 length: U+FFFF still takes one UTF-16 unit, while
// U+10000 becomes the pair D800 DC00.
TEST(Utf8, ConvertsToAndFromUtf16) {
  struct {
    const char* name;
    std::string utf8;
    std::u16string utf16;
  } cases[] = {
      {"ascii", "abc", u"abc"},
      {"turkish", "ğüşıöçİ", u"ğüşıöçİ"},
      {"beyond the basic plane", "a😛b",
       u"a\xD83D\xDE1B"
       u"b"},
      {"edges of each length", "\x7F\u0080\u07FF\u0800\uFFFF\U00010000\U0010FFFF",
       u"\x7F\x80\x7FF\x800\xFFFF\xD800\xDC00\xDBFF\xDFFF"},
      {"nul kept", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
      {"empty", "", u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(utf8_to_utf16(c.utf8) == c.utf16);
    EXPECT_EQ(utf16_to_utf8(c.utf16), c.utf8);
  }
  // What cannot be converted faithfully becomes U+FFFD, one per broken piece.
  EXPECT_TRUE(utf8_to_utf16("a\xFF\xE2\x82") == u"a\xFFFD\xFFFD");
  // Both halves of a pair are there, but the "x" between them leaves each one alone.
  EXPECT_EQ(utf16_to_utf8(u"\xD83Dx\xDE1B"), "\uFFFDx\uFFFD");
  // A high surrogate as the last unit: nothing may be read behind it.
  EXPECT_EQ(utf16_to_utf8(std::u16string(1, u'\xD83D')), "\uFFFD");
}

// U+0085 is stored as C2 85, so the check has to look at decoded characters, not at bytes. An
// empty text counts as plain.
TEST(Utf8, PlainTextHasNoControlCharactersAndNoBrokenBytes) {
  struct {
    std::string text;
    bool plain;
  } cases[] = {
      {"İndirilenler/ğüşıöç 😛", true},
      {"", true},
      {std::string("a\0b", 3), false},
      {"a\tb", false},
      {"a\x1B[2J", false},
      {"a\x7F", false},
      {"a\u0085", false},  // C1: next line
      {"a\u009F", false},
      {"a\u00A0", true},  // first past C1
      {"a\xFF", false},
      {"a\xC3", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_plain_text(c.text), c.plain) << testing::PrintToString(c.text);
  }
}

// With a limit of 20, nine characters stay in front and ten at the end, just enough for the whole
// "ğüşıöç.mp4". The closing check allows 240 bytes: 79 replacement characters and the ellipsis,
// three bytes each.
TEST(Utf8, QuotedNamesAreShortCleanAndCutBetweenCharacters) {
  const std::string long_turkish = std::string(50, 'a') + std::string(60, 'x') + "ğüşıöç.mp4";
  struct {
    const char* name;
    std::string input;
    std::size_t max_chars;
    std::string expected;
  } cases[] = {
      {"short kept", "Videolar/ağaç.mp4", 80, "Videolar/ağaç.mp4"},
      {"exactly the limit", std::string(80, 'a'), 80, std::string(80, 'a')},
      {"cut in the middle", std::string(40, 'a') + std::string(41, 'b'), 80,
       std::string(39, 'a') + "…" + std::string(40, 'b')},
      {"counted in characters, not bytes", "ççççç", 4, "ç…çç"},
      {"both ends kept", long_turkish, 20, std::string(9, 'a') + "…ğüşıöç.mp4"},
      {"controls replaced", std::string("a\0b\tc\x7F\u0085", 8), 80, "a\uFFFDb\uFFFDc\uFFFD\uFFFD"},
      {"broken bytes replaced", "a\xFF\xC3", 80, "a\uFFFD\uFFFD"},
      {"emoji never split", "😛😛😛😛😛😛", 3, "😛…😛"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(quote_name(c.input, c.max_chars), c.expected);
  }
  // A 10 MB answer comes back as a line.
  EXPECT_LE(quote_name(std::string(10 << 20, '\xC3')).size(), 80u * 3);
}

// The lengths are given because a bare literal would end at its NUL, and the refusal would never
// be reached.
TEST(Utf8, PathFromUtf8RefusesANulThatWouldCutTheName) {
  EXPECT_EQ(path_from_utf8("İndirilenler"), std::filesystem::path(u8"İndirilenler"));
  EXPECT_THROW(path_from_utf8(std::string("done\0x", 6)), StorageError);
  EXPECT_THROW(path_from_utf8(std::string(1, '\0')), StorageError);
}

// Only the escape byte turns into a blank; the rest of a sequence, such as "[31m", stays as
// ordinary text. The joiner between the two emoji is kept, the one after a blank is dropped
// because its left neighbour is ASCII, and so is the one between "j" and "n".
TEST(Utf8, PrintableTextBlanksControlsAndDropsInvisibles) {
  struct {
    std::string input;
    std::string expected;
  } cases[] = {
      {"Şarkı 😛 é", "Şarkı 😛 é"},
      {"a\x1B[31mred\x1B]0;title\x07", "a [31mred ]0;title "},  // colour, window title
      {"x\x1B[2Jy", "x [2Jy"},                                  // clearing the screen
      {"ok\r\nHata oluştu: sahte", "ok  Hata oluştu: sahte"},   // a forged line stays on this one
      {std::string("a\0b\tc\x7F", 6), "a b\tc "},
      {"c1\xC2\x85\xC2\x9B", "c1  "},      // NEL and CSI of C1
      {"\u202Egnp.exe\u202C", "gnp.exe"},  // bidi overrides
      {"a\u2066b\u2069c\u200Ed\u200Fe\u061Cf", "abcdef"},
      {"z\u200Bw\u200Cj\u200Dn\u2060b\uFEFFo", "zwjnbo"},              // zero-width
      {"👩\u200D💻 \u200D💻 क\u200D\u094D", "👩\u200D💻 💻 क\u200D\u094D"},  // joiners that join
      {"bad\xFF", "bad\uFFFD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(printable_text(c.input), c.expected) << "input: " << c.input;
  }
}

}  // namespace
}  // namespace indir
