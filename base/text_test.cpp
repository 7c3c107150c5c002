/*
 * Runs each text helper over a table of inputs and expected results. The tables lean on the edges
 * where an answer changes: the characters beside A-Z, the largest 64-bit number, the size limit,
 * the step from MB to GB. A failing row prints its input, so it can be found without a debugger.
 */
#include "base/text.h"

#include <gtest/gtest.h>

#include <optional>

namespace indir {
namespace {

// In UTF-8 each byte of a letter beyond ASCII is 0x80 or above, so none can be mistaken for a
// capital: in the Turkish row "STANBUL" is lowered and the dotted capital before it stays.
TEST(Text, AsciiLowerLeavesEverythingButAToZ) {
  struct {
    std::string input;
    std::string expected;
  } cases[] = {
      {"LiSt=", "list="},
      {"Content-Range", "content-range"},
      {"İSTANBUL ığ", "İstanbul ığ"},  // only ASCII changes, UTF-8 bytes stay whole
      {"", ""},
      {"@[`{", "@[`{"},  // the neighbours of A-Z and a-z
  };
  for (const auto& c : cases) EXPECT_EQ(ascii_lower(c.input), c.expected) << c.input;
}

// The no-break space is the two bytes C2 A0 in UTF-8, and neither is one of the four blanks that
// are trimmed.
TEST(Text, TrimBlanksAtBothEnds) {
  struct {
    std::string input;
    std::string expected;
  } cases[] = {
      {" \t bytes 0-1/2\r\n", "bytes 0-1/2"}, {"", ""}, {" \r\n\t", ""}, {"a b", "a b"},
      {"\u00A0x\u00A0", "\u00A0x\u00A0"},  // a no-break space is not a header blank
  };
  for (const auto& c : cases) EXPECT_EQ(trim_blanks(c.input), c.expected) << c.input;
}

TEST(Text, ParseCountTakesOnlyPlainDigits) {
  struct {
    std::string input;
    std::optional<std::uint64_t> expected;
  } cases[] = {
      {"0", 0},
      {"21540", 21540},
      {"18446744073709551615", 18446744073709551615u},
      {"18446744073709551616", std::nullopt},  // one past the largest
      {"", std::nullopt},
      {"-1", std::nullopt},
      {"+1", std::nullopt},
      {" 1", std::nullopt},
      {"12a", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_count(c.input), c.expected) << c.input;
}

// The row with a NUL gives its length, 3, because a string made from the bare literal would end at
// the NUL and pass as "a".
TEST(Text, PrintableAsciiIsBoundedAndFreeOfControls) {
  struct {
    std::string input;
    bool expected;
  } cases[] = {
      {"CgtBQkNE%3D%3D", true},
      {"with blank ~", true},
      {"", false},
      {"a\r\nX-Injected: 1", false},
      {"a\nb", false},
      {std::string("a\0b", 3), false},
      {"\x7F", false},
      {"ç", false},
      {std::string(16, 'a'), true},
      {std::string(17, 'a'), false},
  };
  for (const auto& c : cases) {
    // The limit is 16 for every row, so sixteen letters just fit and seventeen do not.
    EXPECT_EQ(is_printable_ascii(c.input, 16), c.expected) << "input: " << c.input;
  }
}

TEST(Text, SizesReadAsFileManagersShowThem) {
  constexpr std::uint64_t kMiB = 1 << 20;
  constexpr std::uint64_t kGiB = 1 << 30;
  struct {
    std::uint64_t bytes;
    bool round_up;
    const char* expected;
  } cases[] = {
      {0, true, "0,0 MB"},
      {1, false, "0,0 MB"},
      {1, true, "0,1 MB"},
      {16 * kMiB, true, "16,0 MB"},
      {kGiB - 1, false, "1023,9 MB"},
      {kGiB, false, "1,0 GB"},
      {kGiB + 1, true, "1,1 GB"},
      {3 * kGiB + kGiB / 2, false, "3,5 GB"},
      {3 * kGiB + kGiB / 2, true, "3,5 GB"},  // exact: nothing to round
      {3 * kGiB + kGiB / 2 + 1, true, "3,6 GB"},
      {~std::uint64_t{0}, false, "17179869183,9 GB"},
  };
  // The largest row is 2^64 - 1 bytes: 17179869183 whole GiB and a rest of nine tenths.
  // Multiplying the bytes by ten before dividing would wrap around there.
  for (const auto& c : cases) {
    EXPECT_EQ(size_text(c.bytes, c.round_up), c.expected)
        << c.bytes << (c.round_up ? " up" : " down");
  }
}

}  // namespace
}  // namespace indir
