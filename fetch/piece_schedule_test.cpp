/*
 * Checks the piece arithmetic on its own and then the schedule's pauses and give-up rules, without
 * ever sleeping. The fixture supplies a fixed start time and a settable random number, and the
 * tests pass later times by hand, so each pause can be checked to the millisecond. Most schedule
 * tests begin with one piece already taken out, give it back as failed, and look at when and how
 * it returns. Expected error texts are compared whole, so a change of wording in the schedule has
 * to be made here too.
 */
#include "fetch/piece_schedule.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/errors.h"
#include "fetch/fetch_test_support.h"

namespace indir {
namespace {

using Ranges = std::vector<ByteRange>;
using fetch_testing::show;
using namespace std::chrono_literals;

// Each case names the bytes already done; the holes between them are what gets split. A piece
// never spans a done range, which is why {2, 3} and {7, 8} leave short pieces although 4 bytes are
// allowed.
TEST(PiecePlanTest, MissingBytesAreCutIntoBoundedPieces) {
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

TEST(PiecePlanTest, PiecesComeOutEvenAcrossConnections) {
  // With a 10 MiB maximum the smallest worthwhile piece is 1.25 MiB. 5 MiB is exactly four of
  // those and still uses all 4 connections; 3 MiB falls below and gets two pieces, and 9000 bytes
  // divide to 0 pieces, raised to 1.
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
    // Holds for the rounded-up sizes too: more pieces than the bare minimum only make each one
    // smaller.
    EXPECT_LE(size, c.max_size);
  }
}

class PieceScheduleTest : public ::testing::Test {
 protected:
  /// A schedule of one piece [0, 100), taken out as if a transfer started it.
  Piece start_one() {
    // Replaces any earlier schedule, so table cases do not share a queue, an error or a progress
    // time. The lambda reads random_ at each call, so a test may set it after this.
    schedule_.emplace(Ranges{{0, 100}}, 100, 1, ScheduleLimits{kRule, 2min}, network_, t0_,
                      [this] { return random_; });
    // The dereference is sound because 100 bytes at a maximum of 100 over one connection make a
    // single piece, ready at t0_.
    return *schedule_->take_ready(t0_);
  }

  /// `piece` as if it had failed `times` in a row already.
  void fail(Piece& piece, int times) {
    for (int i = 0; i < times; ++i) {
      // Called only for its count; the pause it returns is dropped.
      piece.failures.after(network_, kRule, Trouble::kPassing, std::nullopt, t0_, 0.0);
    }
  }

  // The first pause is 250 ms, doubling to at most 8 s, with 12 retries: the third failure waits
  // 1000 ms and the sixth 8000 ms.
  static constexpr RetryRule kRule{250ms, 8s, 12};
  SteadyTime t0_ = SteadyTime() + 1h;
  double random_ = 0.0;
  // Declared before schedule_, which keeps a reference to it, so it is destroyed after the
  // schedule.
  NetworkMemory network_;
  std::optional<PieceSchedule> schedule_;
};

// The pause is the longer of the back-off and the server's Retry-After, held to the 8 s cap: 3 s
// beats 250 ms, 1 s loses to 8000 ms, and 3600 s is cut to 8 s.
TEST_F(PieceScheduleTest, AFailedPieceWaitsAndComesBackWithWhatIsLeft) {
  struct {
    const char* name;
    int failures_before;
    std::uint64_t from;  // where the failed transfer stopped
    std::optional<std::chrono::seconds> told;
    bool forbidden;  // put back at once instead of retried
    ByteRange expected_range;
    int expected_failures;
    std::chrono::milliseconds expected_pause;
  } cases[] = {
      {"first failure: the base at the least jitter", 0, 0, {}, false, {0, 100}, 1, 250ms},
      {"third failure in a row: doubled twice", 2, 0, {}, false, {0, 100}, 3, 1000ms},
      {"bytes came: failures start over", 5, 40, {}, false, {40, 100}, 1, 250ms},
      {"Retry-After longer than the back-off", 0, 0, 3s, false, {0, 100}, 1, 3000ms},
      {"Retry-After shorter than the back-off", 5, 0, 1s, false, {0, 100}, 6, 8000ms},
      {"Retry-After beyond the cap", 0, 0, 3600s, false, {0, 100}, 1, 8000ms},
      {"spent address: again at once, failures kept", 4, 30, {}, true, {30, 100}, 4, 0ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Piece piece = start_one();
    fail(piece, c.failures_before);
    if (c.forbidden) {
      schedule_->put_back(piece, c.from, "403", t0_);
    } else {
      schedule_->retry(piece, c.from, "500", Trouble::kPassing, c.told, t0_);
    }
    // One millisecond early the piece must stay queued. This comes before the real take, which
    // removes it; a put-back has no pause to test.
    if (c.expected_pause > 0ms) {
      EXPECT_EQ(schedule_->take_ready(t0_ + c.expected_pause - 1ms), std::nullopt);
    }
    EXPECT_EQ(schedule_->wait(t0_, 1h), c.expected_pause);
    const auto again = schedule_->take_ready(t0_ + c.expected_pause);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(show({again->range}), show({c.expected_range}));
    EXPECT_EQ(again->failures.failures(), c.expected_failures);
  }
}

TEST_F(PieceScheduleTest, GivesUpOnAPieceThatFailsAgainAfterTwelveTimesInARow) {
  Piece piece = start_one();
  for (int failure = 1; failure <= 12; ++failure) {
    schedule_->retry(piece, 0, "kısa", Trouble::kPassing, std::nullopt, t0_);
    // The count travels inside the piece, so the one taken out must be used for the next failure;
    // reusing the first would keep the count at 1. An hour is past any pause the 8 s cap allows.
    piece = *schedule_->take_ready(t0_ + 1h);
  }
  EXPECT_EQ(piece.failures.failures(), 12);
  try {
    // The thirteenth failure finds the 12 retries used up.
    schedule_->retry(piece, 0, "kısa", Trouble::kPassing, std::nullopt, t0_);
    ADD_FAILURE() << "no error";
  } catch (const NetworkError& e) {
    EXPECT_STREQ(e.what(), "video sunucusu aynı parçayı 12 kez düzgün vermedi (son hata: kısa)");
  }
}

// The limit itself is still allowed: 120 s passes and 120001 ms does not. The message names the
// limit rather than the time elapsed, so it says 2 minutes in both failing cases.
TEST_F(PieceScheduleTest, GivesUpAfterTwoMinutesWithoutAByte) {
  struct {
    const char* name;
    std::chrono::milliseconds since_progress;
    bool failed_before;
    const char* error;  // nullptr: no give-up yet
  } cases[] = {
      {"just within", 120s, true, nullptr},
      {"past, with a reason", 120001ms, true,
       "video sunucusu 2 dakikadır hiçbir parça vermedi (son hata: h parçayı vermedi)"},
      {"past, nothing failed", 121s, false, "video sunucusu 2 dakikadır hiçbir parça vermedi"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Piece piece = start_one();
    const SteadyTime progress = t0_ + 10min;  // a byte then resets the count
    // The count has to run from here and not from t0_, or the first case, 12 minutes after the
    // start, would give up.
    schedule_->progress(progress);
    if (c.failed_before) {
      // Only records the reason; a failure does not move the progress time.
      schedule_->retry(piece, 0, "h parçayı vermedi", Trouble::kPassing, std::nullopt, t0_);
    }
    try {
      schedule_->check_give_up(progress + c.since_progress);
      // Reached only when nothing was thrown, which is right just for the case without an error
      // text.
      EXPECT_EQ(c.error, nullptr) << "no error";
    } catch (const NetworkError& e) {
      ASSERT_NE(c.error, nullptr) << e.what();
      EXPECT_STREQ(e.what(), c.error);
    }
  }
}

TEST_F(PieceScheduleTest, JitterSpreadsThePause) {
  const Piece piece = start_one();
  // At 0.0 the pause would be the bare 250 ms; close to 1 it grows to 312 ms.
  random_ = 0.999;
  schedule_->retry(piece, 0, "500", Trouble::kPassing, std::nullopt, t0_);
  EXPECT_EQ(schedule_->wait(t0_, 1h), 312ms);
  EXPECT_EQ(schedule_->wait(t0_, 100ms), 100ms);  // never past the cap
  EXPECT_EQ(schedule_->wait(t0_ + 1s, 1h), 0ms);  // nor below zero
}

// The size is worked out from all missing bytes together, but each gap is cut separately, so both
// gaps end in a shorter piece.
TEST_F(PieceScheduleTest, PlansEvenPiecesInStreamOrder) {
  PieceSchedule schedule(Ranges{{0, 10}, {20, 31}}, 4, 2, ScheduleLimits{kRule, 2min}, network_,
                         t0_, [] { return 0.0; });
  Ranges taken;
  while (const auto piece = schedule.take_ready(t0_)) taken.push_back(piece->range);
  // Shows that the loop ended because nothing was left, not because a piece was still waiting for
  // its time.
  EXPECT_TRUE(schedule.empty());
  // 21 bytes over 2 connections at most 4 a piece: 6 pieces of 4.
  EXPECT_EQ(show(taken), "[0,4)[4,8)[8,10)[20,24)[24,28)[28,31)");
}

}  // namespace
}  // namespace indir
