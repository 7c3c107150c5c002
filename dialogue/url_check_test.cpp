/*
 * Checks the address rules and the character table beneath them. One table of inputs pins which of
 * the three warnings wins, a written-out list covers the accepted host spellings, and a run over
 * the whole code point range compares is_word_character with ICU. Acceptance is also checked
 * through is_valid_youtube_url, which must then leave the console and the sound alone.
 */
#include "dialogue/url_check.h"

#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/uversion.h>

#include <algorithm>
#include <string>

#include "tests/support/fakes.h"

namespace indir {
namespace {

constexpr std::string_view kChannel = "Kanal indirmesi desteklenmemektedir.";
// The comparison is exact, down to the two leading blanks and the three in the middle, so a change
// to the wording in url_check.cpp has to be made here as well.
constexpr std::string_view kNotTheSite =
    "  Hey, bana baksana sen! Sen benimle dalga mı geçiyorsun? Kafana göre tuşlara basma ulan! "
    "Geçerli bir YouTube URL'si gir. Ha bu arada: Bu uygulama YouTube kanallarını indirmeyi "
    "desteklemez.   YouTube kanallarını indirmek istiyorsan birazcık para ver ve çok daha "
    "işlevsel olan 4K Video Downloader yazılımını kullan.";
constexpr std::string_view kNoVideoPath =
    "Rast gele tuşlara basmayın ve geçerli bir YouTube URL'si girin. Not: Bu uygulama YouTube "
    "kanallarını indirmeyi desteklememektedir.";
constexpr std::string_view kAccept = "";

// Turns a refusal into plain text, with acceptance as the empty string. None of the warnings is
// empty, so the two cannot be confused, and a failing case prints the text it got.
std::string expectation(std::optional<std::string_view> refusal) {
  return refusal ? std::string(*refusal) : std::string(kAccept);
}

TEST(UrlRefusal, GivesTheFirstWarningThatApplies) {
  const std::string p = "https://www.youtube.com";
  struct {
    std::string input;
    std::string_view expected;
  } cases[] = {
      // A channel link is refused wherever it appears, before anything else.
      {p + "/@name", kChannel},
      {"https://youtu.be/@name", kChannel},
      {"look: https://youtube.com/@name", kChannel},
      {p + "/watch?v=abc&next=https://youtube.com/@name", kChannel},
      {p + "/a@b", kAccept},
      {p + "/watch?v=abc&by=@name", kAccept},
      // Only the start of the line can be the site.
      {"", kNotTheSite},
      {"HTTPS://youtube.com/watch?v=abc", kNotTheSite},
      {"https://YouTube.com/watch?v=abc", kNotTheSite},
      {"https://m.youtube.com/watch?v=abc", kNotTheSite},
      {"https://wwwyoutube.com/watch?v=abc", kNotTheSite},
      {"ftp://youtube.com/watch?v=abc", kNotTheSite},
      {"youtube.com/watch?v=abc", kNotTheSite},
      {" https://youtube.com/watch?v=abc", kNotTheSite},
      {"https://youtube.org/watch?v=abc", kNotTheSite},
      // After the site: a slash, then text with a mark that is no word character or hyphen.
      {p, kNoVideoPath},
      {p + "?v=abc", kNoVideoPath},
      {p + "/", kNoVideoPath},
      {p + "/dQw4w9WgXcQ", kNoVideoPath},
      {p + "/--a-b--", kNoVideoPath},
      {p + "/under_score", kNoVideoPath},
      {p + "/ğüşıöçĞÜŞİÖÇ", kNoVideoPath},
      {p + "/abc٣", kNoVideoPath},
      {p + "/x²", kNoVideoPath},
      {p + "/½", kNoVideoPath},
      {p + "/Ⅻ", kNoVideoPath},
      {p + "/漢字", kNoVideoPath},
      {"https://youtube.community/x?y", kNoVideoPath},
      {"https://youtu.bee/x?y", kNoVideoPath},
      {p + "/dQw4w9WgXcQ?v=1", kAccept},
      {p + "/dQw4w9WgXcQ ", kAccept},
      {p + "/dQw4w9WgXcQ\u00A0", kAccept},
      {p + "/dQw4w9WgXcQ\uFFFD", kAccept},
      {p + "/playlist?list=PLxyz", kAccept},
      {p + "/shorts/abc", kAccept},
      {"https://youtu.be/dQw4w9WgXcQ?t=5", kAccept},
      {"http://youtube-nocookie.be/a.b", kAccept},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(expectation(url_refusal(c.input)), c.expected) << "url: \"" << c.input << '"';
  }
}

// Every way of writing the site that is accepted, written out.
TEST(UrlRefusal, AcceptsEveryHostForm) {
  // Two schemes, two subdomains, three site labels and two endings give 2 * 2 * 3 * 2 = 24
  // spellings. They are listed by hand, so a label dropped from the arrays in url_check.cpp shows
  // up here.
  const std::string_view hosts[] = {
      "http://youtube.com",
      "http://youtube.be",
      "http://youtu.com",
      "http://youtu.be",
      "http://youtube-nocookie.com",
      "http://youtube-nocookie.be",
      "http://www.youtube.com",
      "http://www.youtube.be",
      "http://www.youtu.com",
      "http://www.youtu.be",
      "http://www.youtube-nocookie.com",
      "http://www.youtube-nocookie.be",
      "https://youtube.com",
      "https://youtube.be",
      "https://youtu.com",
      "https://youtu.be",
      "https://youtube-nocookie.com",
      "https://youtube-nocookie.be",
      "https://www.youtube.com",
      "https://www.youtube.be",
      "https://www.youtu.com",
      "https://www.youtu.be",
      "https://www.youtube-nocookie.com",
      "https://www.youtube-nocookie.be",
  };
  for (std::string_view host : hosts) {
    // The '?' gives the path the mark it needs, so only the host can cause a refusal.
    const std::string url = std::string(host) + "/watch?v=abc";
    EXPECT_EQ(url_refusal(url), std::nullopt) << "url: " << url;
  }
}

TEST(IsValidYoutubeUrl, AcceptsSilently) {
  testing::FakeUi fake;
  EXPECT_TRUE(is_valid_youtube_url(fake.ui, "https://youtu.be/dQw4w9WgXcQ?t=5"));
  // Neither a warning line nor an error cue may be recorded for an accepted address.
  EXPECT_TRUE(fake.transcript.empty());
}

// States the rule independently of the table: a letter of one of the five letter categories, a
// character with a numeric value, or '_'. The numeric test is what takes in '٣', '²', '½' and 'Ⅻ',
// which are not letters.
bool icu_word_character(UChar32 c) {
  switch (u_charType(c)) {
    case U_UPPERCASE_LETTER:
    case U_LOWERCASE_LETTER:
    case U_TITLECASE_LETTER:
    case U_MODIFIER_LETTER:
    case U_OTHER_LETTER:
      return true;
    default:
      return u_getNumericValue(c) != U_NO_NUMERIC_VALUE || c == '_';
  }
}

// The table is generated from Unicode 15.0 (see word_chars.inc), the version
// ICU 72 implements too, so every code point must agree. Should ICU move to a
// newer Unicode, the characters it added are left out of the comparison; the
// table should then be regenerated.
TEST(IsWordCharacter, AgreesWithIcuOnEveryCodePoint) {
  const UVersionInfo table_version = {15, 0, 0, 0};
  int mismatches = 0;
  // Stops after 20 mismatches, so that a badly wrong table does not flood the output with
  // failures.
  for (UChar32 c = 0; c <= 0x10FFFF && mismatches < 20; ++c) {
    UVersionInfo age;
    u_charAge(c, age);
    // Versions compare field by field: an age of 15.1 is greater than 15.0 and is skipped, while
    // 15.0 itself is still compared. ICU gives unassigned code points an age of all zeros, so they
    // are compared as well and must not be word characters.
    if (std::lexicographical_compare(table_version, table_version + U_MAX_VERSION_LENGTH, age,
                                     age + U_MAX_VERSION_LENGTH)) {
      continue;
    }
    bool expected = icu_word_character(c);
    if (is_word_character(static_cast<char32_t>(c)) != expected) {
      ADD_FAILURE() << "U+" << std::hex << std::uppercase << c << " should "
                    << (expected ? "" : "not ") << "be a word character";
      ++mismatches;
    }
  }
}

}  // namespace
}  // namespace indir
