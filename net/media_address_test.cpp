/*
 * Checks the parsing of ranges and expiry times with tables of input and expected result, where
 * nullopt marks input that must be refused. Each row runs under a trace of its own input, so a
 * failure names the row. The expiry comparison is checked on both sides of its boundary.
 */
#include "net/media_address.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace indir {

namespace {

TEST(ContentRangeTest, AcceptsOnlyTheExactForm) {
  // The largest accepted row ends one below the 64-bit maximum, since `last` must stay below
  // `total`. In "bytes -1-9/10" the first dash leaves the first number empty.
  struct {
    const char* value;
    std::optional<ContentRange> expected;
  } cases[] = {
      {"bytes 0-0/1", ContentRange{0, 0, 1}},
      {"bytes 100-199/5000", ContentRange{100, 199, 5000}},
      {"bytes 0-18446744073709551614/18446744073709551615",
       ContentRange{0, 18446744073709551614u, 18446744073709551615u}},
      {"bytes 0-9/*", std::nullopt},
      {"bytes */5000", std::nullopt},
      {"bytes 5-4/10", std::nullopt},
      {"bytes 0-10/10", std::nullopt},
      {"bytes  0-9/10", std::nullopt},
      {"items 0-9/10", std::nullopt},
      {"bytes 0-9/10 ", std::nullopt},
      {"bytes -1-9/10", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(parse_content_range(c.value), c.expected);
  }
}

TEST(UrlExpiryTest, ReadsTheExpireParameter) {
  struct {
    const char* url;
    std::optional<std::int64_t> expected;
  } cases[] = {
      {"https://h/videoplayback?expire=1700000000&ip=1", 1700000000},
      {"https://h/videoplayback?id=1&expire=42", 42},
      {"https://h/videoplayback?id=1&expire=42#frag", 42},
      {"https://h/videoplayback?noexpire=5&x=1", std::nullopt},
      {"https://h/videoplayback?expire=soon", std::nullopt},
      {"https://h/videoplayback?expire=", std::nullopt},
      {"https://h/expire=5", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(url_expiry(c.url), c.expected);
  }
  EXPECT_TRUE(url_has_expired("https://h/v?expire=42", 42));
  EXPECT_FALSE(url_has_expired("https://h/v?expire=42", 41));
  // Without an expiry even a far later `now` must not count as expired.
  EXPECT_FALSE(url_has_expired("https://h/v?id=1", 1'000'000'000'000));
}

}  // namespace
}  // namespace indir
