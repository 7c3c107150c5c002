/*
 * Checks add() and remove() of IntervalSet with a table of single changes, each made to the same
 * starting set.
 */
#include "fetch/byte_ranges.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "fetch/fetch_test_support.h"

namespace indir {

namespace {

using Ranges = std::vector<ByteRange>;
using fetch_testing::show;

// Many cases sit on the edges of half-open ranges: adding [20,25) merges with [10,20) because they
// touch, while removing [40,50) leaves [30,40) whole because byte 40 is not in it.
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
    // All cases share one EXPECT_EQ, so the name tells which one failed.
    SCOPED_TRACE(c.name);
    IntervalSet set;
    // The higher range goes in first, so the setup itself also inserts before an existing range.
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

}  // namespace
}  // namespace indir
