#include "base/utf8.h"

#include <gtest/gtest.h>

namespace indir {
namespace {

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

}  // namespace
}  // namespace indir
