#include "fetch/location_state.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "base/errors.h"
#include "fetch/fetch_test_support.h"
#include "tests/support/fake_clock.h"

namespace indir {
namespace {

constexpr std::int64_t kNow = 1'700'000'000;
const std::string kLive = "https://m.example/v?expire=1700000100";
const std::string kStale = "https://m.example/v?expire=1700000000";

/// A state whose fresh locations come from `fresh` in turn, counting the requests and noting
/// why each was asked for ("expired@BYTES " or "refused@BYTES ", then "+N" for the bytes that
/// came through the address it replaces, when any did). The wall clock reads kNow until a test
/// moves it.
struct Fixture {
  std::vector<std::string> fresh;
  int relocations = 0;
  std::string reasons;
  testing::FakeClock clock;
  NetworkMemory network;
  fetch_testing::TestSource source;
  LocationState keeper;

  Fixture(const std::string& first, std::vector<std::string> fresh_urls)
      : fresh(std::move(fresh_urls)),
        source({first, "agent"},
               [this](const RelocateReason& reason) {
                 reasons +=
                     (reason.why == RelocateReason::Why::kExpired ? "expired@" : "refused@") +
                     std::to_string(reason.bytes_done) +
                     (reason.bytes_from_location == 0
                          ? std::string()
                          : "+" + std::to_string(reason.bytes_from_location)) +
                     " ";
                 return MediaLocation{fresh.at(static_cast<std::size_t>(relocations++)), "agent"};
               }),
        keeper((clock.unix = kNow, source),
               [](std::string_view url) { return url.starts_with("https://ok."); }, clock, network,
               std::launch::deferred) {}

  /// Waits for a fresh address being fetched, and takes it.
  void settle() {
    while (keeper.renewing()) {
      keeper.poll();
      std::this_thread::yield();
    }
  }

  /// A transfer starts with `bytes` on record.
  void start(std::uint64_t bytes) {
    keeper.renew_if_expired(bytes, 10'000);
    settle();
  }

  /// A transfer started with location `generation` gets 403 with `bytes` on record.
  void forbid(unsigned generation, std::uint64_t bytes, const std::string& reason = "403") {
    keeper.after_forbidden(generation, reason, bytes, 10'000);
    settle();
  }
};

TEST(LocationStateTest, RenewsAnExpiredAddressUnlessTheClockIsWrong) {
  const std::string later = "https://m.example/v?expire=1700000500";
  struct {
    const char* name;
    std::string first;
    std::int64_t seconds_later;  // how far the wall clock moves before the starts
    std::vector<std::string> fresh;
    int relocations_after_two_starts;
    bool clock_trusted;
  } cases[] = {
      {"live: kept", kLive, 0, {}, 0, true},
      {"no expire=: kept", "https://m.example/v", 0, {}, 0, true},
      {"expired meanwhile: renewed once", kLive, 200, {later}, 1, true},
      // A fresh address that looks stale too means our clock is off: only a 403 counts now.
      {"fresh one stale too: trusted anyway", kLive, 200, {kStale}, 1, false},
      // The site has just given the first address: a clock that calls it stale is wrong, and
      // no player call is spent on renewing it.
      {"stale from the start: the clock is wrong", kStale, 0, {kLive}, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(c.first, c.fresh);
    f.clock.unix += c.seconds_later;
    f.start(0);
    f.start(0);
    EXPECT_EQ(f.relocations, c.relocations_after_two_starts);
    EXPECT_EQ(f.keeper.generation(), static_cast<unsigned>(c.relocations_after_two_starts));
    EXPECT_EQ(f.network.wall_clock_trusted(), c.clock_trusted);
  }
}

TEST(LocationStateTest, OneFreshAddressServesEveryRefusedTransfer) {
  Fixture f(kLive, {"https://m.example/2", "https://m.example/3"});
  // Three transfers started with the first address all get 403.
  for (int i = 0; i < 3; ++i) f.keeper.after_forbidden(0, "403", 0, 10'000);
  f.settle();
  f.forbid(0, 0);  // one more, after the fresh address came
  EXPECT_EQ(f.relocations, 1);
  EXPECT_EQ(f.keeper.current().url, "https://m.example/2");
  f.forbid(1, 0);  // the fresh one is refused as well
  EXPECT_EQ(f.relocations, 2);
}

TEST(LocationStateTest, StopsAskingAfterThreeFreshAddressesWithoutAByte) {
  Fixture f(kLive, {"https://m.example/2", "https://m.example/3", "https://m.example/4",
                    "https://m.example/5", "https://m.example/6", "https://m.example/7"});
  for (unsigned generation = 0; generation < 3; ++generation) f.forbid(generation, 0);
  f.keeper.progress(3, 1);  // a byte came: three more are worth trying
  for (unsigned generation = 3; generation < 6; ++generation) f.forbid(generation, 0);
  EXPECT_EQ(f.relocations, 6);
  try {
    f.keeper.after_forbidden(6, "m.example erişimi reddetti (HTTP 403)", 0, 10'000);
    ADD_FAILURE() << "no error";
  } catch (const SiteError& e) {
    EXPECT_STREQ(e.what(),
                 "video sunucusu parçaları vermiyor; yeni adresler de işe yaramadı (m.example "
                 "erişimi reddetti (HTTP 403))");
  }
}

TEST(LocationStateTest, TellsWhyAFreshAddressIsAskedFor) {
  /// Before a transfer starts, or after a 403 to one started with `generation`; `bytes` on record.
  struct Step {
    bool start;
    unsigned generation;
    std::uint64_t bytes;
  };
  const std::string live2 = kLive + "&n=2";
  const std::string live3 = kLive + "&n=3";
  struct {
    const char* name;
    std::string first;
    std::vector<std::string> fresh;
    std::vector<Step> steps;
    std::string reasons;
    bool first_expires = true;  // the wall clock passes the first address's expire= at once
  } cases[] = {
      {"expired at a start",
       kLive,
       {kLive + "&n=2"},
       {{true, 0, 500}, {true, 0, 600}},
       "expired@500 "},
      // The token wall: a fresh address from the same identity fails where the last one did.
      {"refused again at the same point",
       kLive,
       {live2, live3},
       {{false, 0, 300}, {false, 0, 300}, {false, 1, 300}},
       "refused@300 refused@300 ",
       false},
      {"refused after progress",
       kLive,
       {live2, live3},
       {{false, 0, 300}, {false, 1, 900}},
       "refused@300 refused@900 ",
       false},
      {"refused once its expire= passed", kLive, {live2}, {{false, 0, 700}}, "expired@700 "},
      {"clock wrong: a 403 is a refusal",
       kLive,
       {kStale, kStale},
       {{true, 0, 0}, {false, 1, 0}},
       "expired@0 refused@0 "},
      {"clock wrong after a 403: no renewal at a start",
       kLive,
       {kStale},
       {{false, 0, 5}, {true, 1, 5}},
       "expired@5 "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(c.first, c.fresh);
    if (c.first_expires) f.clock.unix += 200;
    for (const Step& step : c.steps) {
      if (step.start) {
        f.start(step.bytes);
      } else {
        f.forbid(step.generation, step.bytes);
      }
    }
    EXPECT_EQ(f.reasons, c.reasons);
  }
}

// A token wall seen through parallel transfers: a transfer started with the first address still
// brings bytes after the fresh address was handed out, so what is on record grows between the
// two refusals, yet the fresh address itself brought nothing.
TEST(LocationStateTest, CountsOnlyTheBytesThatCameThroughTheAddressBeingReplaced) {
  Fixture f(kLive, {"https://m.example/2", "https://m.example/3"});
  f.keeper.progress(0, 700);
  f.forbid(0, 700);
  f.keeper.progress(0, 300);  // the old address's last piece ends after the refusal
  f.forbid(1, 1000);
  EXPECT_EQ(f.reasons, "refused@700+700 refused@1000 ");
}

TEST(LocationStateTest, FollowsOnlyAllowedHttpsRedirects) {
  struct {
    const char* name;
    std::string location;
    int redirects;
    std::string expected;  // the target, or the error's text
  } cases[] = {
      {"whole address", "https://ok.example/a", 0, "https://ok.example/a"},
      {"path from the root", "/b?x=1", 4, "https://ok.example/b?x=1"},
      {"sixth redirect", "/b", 5, "video sunucusu 5 kereden fazla yönlendirdi"},
      {"empty", "", 0, "video sunucusu geçersiz bir adrese yönlendirdi"},
      {"plain http", "http://ok.example/a", 0,
       "video sunucusu güvenli olmayan bir adrese yönlendirdi (http://ok.example/a)"},
      {"not allowed", "https://other.example/a", 0,
       "video sunucusu izin verilmeyen bir adrese yönlendirdi (other.example)"},
  };
  Fixture f(kLive, {});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      EXPECT_EQ(f.keeper.redirect_target("https://ok.example/v", c.location, c.redirects),
                c.expected);
    } catch (const SiteError& e) {
      EXPECT_EQ(e.what(), c.expected);
    }
  }
}

}  // namespace
}  // namespace indir
