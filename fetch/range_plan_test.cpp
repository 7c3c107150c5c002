#include "fetch/range_plan.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace indir {

namespace {

using Ranges = std::vector<ByteRange>;
using namespace std::chrono_literals;

std::string show(const Ranges& ranges) {
  std::string text;
  for (const ByteRange& r : ranges) {
    text += "[" + std::to_string(r.start) + "," + std::to_string(r.end) + ")";
  }
  return text;
}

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

TEST(IntervalSetTest, MissingBytesAreCutIntoBoundedPieces) {
  struct {
    const char* name;
    Ranges done;
    std::uint64_t total;
    std::uint64_t max_size;
    Ranges pieces;
  } cases[] = {
      {"nothing done", {}, 10, 4, {{0, 4}, {4, 8}, {8, 10}}},
      {"all done", {{0, 10}}, 10, 4, {}},
      {"empty stream", {}, 0, 4, {}},
      {"exact multiple", {}, 8, 4, {{0, 4}, {4, 8}}},
      {"holes between done ranges", {{2, 3}, {7, 8}}, 10, 4, {{0, 2}, {3, 7}, {8, 10}}},
      {"a long hole split", {{0, 1}}, 10, 3, {{1, 4}, {4, 7}, {7, 10}}},
      {"done at the very end", {{9, 10}}, 10, 100, {{0, 9}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    IntervalSet done;
    for (const ByteRange& r : c.done) done.add(r.start, r.end);
    EXPECT_EQ(show(split_ranges(done.missing(c.total), c.max_size)), show(c.pieces));
  }
}

TEST(IntervalSetTest, PiecesComeOutEvenAcrossConnections) {
  constexpr std::uint64_t kMiB = 1 << 20;
  struct {
    std::uint64_t bytes;
    std::uint64_t max_size;
    int connections;
    std::uint64_t expected;
  } cases[] = {
      {256 * kMiB, 10 * kMiB, 4,
       (256 * kMiB + 27) / 28},              // 26 pieces of 10 MiB would leave 2 alone
      {40 * kMiB, 10 * kMiB, 4, 10 * kMiB},  // already even
      {41 * kMiB, 10 * kMiB, 4, (41 * kMiB + 7) / 8},
      {5 * kMiB, 10 * kMiB, 4, 5 * kMiB / 4},
      {3 * kMiB, 10 * kMiB, 4, (3 * kMiB + 1) / 2},  // two pieces: four would be slivers
      {9000, 10 * kMiB, 4, 9000},                    // one request for a tiny stream
      {3, 10 * kMiB, 4, 3},
      {0, 10 * kMiB, 4, 1},
      {100 * kMiB, 10 * kMiB, 1, 10 * kMiB},
  };
  for (const auto& c : cases) {
    const std::uint64_t size = even_piece_size(c.bytes, c.max_size, c.connections);
    EXPECT_EQ(size, c.expected) << c.bytes << " bytes over " << c.connections;
    EXPECT_LE(size, c.max_size);
  }
}

TEST(RangeRecordTest, ReadsBackWhatItWrites) {
  IntervalSet done;
  done.add(0, 262144);
  done.add(1048576, 5000000);
  const std::string synced = format_record(5000000, done, "");
  EXPECT_EQ(synced, "indir ranges 1\ntotal 5000000\n0 262144\n1048576 5000000\nend\n");
  EXPECT_EQ(parse_record(synced, 5000000, "b1"), done);  // synced bytes outlive a restart
  EXPECT_EQ(parse_record(format_record(7, IntervalSet(), ""), 7, ""), IntervalSet());
  const std::string unsynced = format_record(5000000, done, "b1");
  EXPECT_EQ(unsynced, "indir ranges 1\ntotal 5000000\nboot b1\n0 262144\n1048576 5000000\nend\n");
  EXPECT_EQ(parse_record(unsynced, 5000000, "b1"), done);
}

TEST(RangeRecordTest, DistrustsAnythingMalformed) {
  struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"another size", "indir ranges 1\ntotal 999\n0 10\nend\n"},
      {"cut before the end marker", "indir ranges 1\ntotal 100\n0 10\n"},
      {"cut inside a line", "indir ranges 1\ntotal 100\n0 1"},
      {"unknown header", "indir ranges 2\ntotal 100\n0 10\nend\n"},
      {"beyond the size", "indir ranges 1\ntotal 100\n0 101\nend\n"},
      {"empty range", "indir ranges 1\ntotal 100\n5 5\nend\n"},
      {"backwards range", "indir ranges 1\ntotal 100\n9 5\nend\n"},
      {"overlapping ranges", "indir ranges 1\ntotal 100\n0 10\n5 20\nend\n"},
      {"unsorted ranges", "indir ranges 1\ntotal 100\n50 60\n0 10\nend\n"},
      {"signed number", "indir ranges 1\ntotal 100\n+0 10\nend\n"},
      {"trailing text", "indir ranges 1\ntotal 100\n0 10 x\nend\n"},
      {"overflowing number", "indir ranges 1\ntotal 100\n0 99999999999999999999\nend\n"},
      {"blank line", "indir ranges 1\ntotal 100\n\n0 10\nend\n"},
      {"windows line ends", "indir ranges 1\r\ntotal 100\r\n0 10\r\nend\r\n"},
      // Unsynced bytes from before a restart may never have reached the disk.
      {"another start of the machine", "indir ranges 1\ntotal 100\nboot b0\n0 10\nend\n"},
      {"boot line out of place", "indir ranges 1\ntotal 100\n0 10\nboot b1\nend\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_record(c.text, 100, "b1"), std::nullopt);
  }
}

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
  EXPECT_FALSE(url_has_expired("https://h/v?id=1", 1'000'000'000'000));
}

TEST(RetryTest, RetryAfterAndBackoff) {
  EXPECT_EQ(parse_retry_after(" 3 "), std::optional(3s));
  EXPECT_EQ(parse_retry_after("Wed, 21 Oct 2015 07:28:00 GMT"), std::nullopt);
  EXPECT_EQ(parse_retry_after("99999999999"), std::optional(86400s));

  struct {
    int failures;
    double unit_random;
    std::chrono::milliseconds expected;
  } cases[] = {
      {1, 0.0, 250ms},  {1, 0.999, 500ms},   {2, 0.0, 500ms},   {4, 0.5, 3000ms},
      {6, 0.0, 8000ms}, {7, 0.999, 15992ms}, {60, 0.0, 8000ms}, {1000, 0.999, 15992ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.failures << " failures, random " << c.unit_random);
    EXPECT_EQ(backoff_delay(c.failures, 500ms, 16s, c.unit_random), c.expected);
  }
}

}  // namespace
}  // namespace indir
