/*
 * Checks byte-range bookkeeping and two parsers against tables of small cases: a set of ranges
 * under additions and removals, the Content-Range header, and the expiry time inside a media
 * address. Every case builds its own input and shares no state with the others, so a row can be
 * added or dropped alone. Input that cannot be used is expected to give std::nullopt rather than
 * an exception.
 */
#include "fetch/range_plan.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "fetch/fetch_test_support.h"

namespace indir {

namespace {

using Ranges = std::vector<ByteRange>;
using fetch_testing::show;

TEST(IntervalSetTest, AddAndRemoveKeepDisjointMergedRanges) {
  // Each case starts from {[10,20), [30,40)}.
  struct {
    const char* name;
    bool add;
    ByteRange change;
    Ranges expected;
  } cases[] = {
      {"add before, apart", true, {0, 5}, {{0, 5}, {10, 20}, {30, 40}}},
      {"add touching the start", true, {5, 10}, {{5, 20}, {30, 40}}},
      {"add touching the end", true, {20, 25}, {{10, 25}, {30, 40}}},
      {"add filling the gap exactly", true, {20, 30}, {{10, 40}}},
      {"add spanning everything", true, {0, 50}, {{0, 50}}},
      {"add inside", true, {12, 18}, {{10, 20}, {30, 40}}},
      {"add overlapping both", true, {15, 35}, {{10, 40}}},
      {"add empty", true, {25, 25}, {{10, 20}, {30, 40}}},
      {"remove the middle of one", false, {12, 18}, {{10, 12}, {18, 20}, {30, 40}}},
      {"remove across both", false, {15, 35}, {{10, 15}, {35, 40}}},
      {"remove a whole one", false, {10, 20}, {{30, 40}}},
      {"remove in a gap", false, {20, 30}, {{10, 20}, {30, 40}}},
      {"remove everything", false, {0, 100}, {}},
      {"remove touching the end", false, {40, 50}, {{10, 20}, {30, 40}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    IntervalSet set;
    // Added in descending order, so the expected lists also show that ranges() sorts by start, not
    // by insertion.
    set.add(30, 40);
    set.add(10, 20);
    if (c.add) {
      set.add(c.change.start, c.change.end);
    } else {
      set.remove(c.change.start, c.change.end);
    }
    EXPECT_EQ(show(set.ranges()), show(c.expected));
  }
}

// Both ends of the header's range are inclusive, unlike ByteRange: 0-0/1 is one byte, and the last
// byte must stay below the total, so 0-10/10 is refused. The longest row puts the total at the
// largest 64-bit value, where a parser that computes last + 1 still just fits.
TEST(ContentRangeTest, AcceptsOnlyTheExactForm) {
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

// The name must match whole and sit in the query: noexpire=5 and a path ending in expire=5 both
// give nothing, while a fragment after the number is cut off.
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
  // The expiry second itself already counts as expired: 42 at time 42 is, at 41 is not. An address
  // without the parameter does not expire, however late the clock.
  EXPECT_TRUE(url_has_expired("https://h/v?expire=42", 42));
  EXPECT_FALSE(url_has_expired("https://h/v?expire=42", 41));
  EXPECT_FALSE(url_has_expired("https://h/v?id=1", 1'000'000'000'000));
}

}  // namespace
}  // namespace indir
