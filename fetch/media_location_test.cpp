/*
 * Drives LocationKeeper with a clock that stands still and a scripted list of replacement
 * addresses, so no network is touched. Fixture hands the keeper three lambdas: one gives out the
 * next address and counts the request, one judges redirects, one tells the time. The tests then
 * play the engine's part, reporting stale addresses, refusals and arrived bytes, and compare the
 * request count, the current address or the error text with what they expect.
 */
#include "fetch/media_location.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/errors.h"

namespace indir {
namespace {

// kLive runs out 100 seconds after kNow; kStale's expire= equals kNow, so the cases below count
// the boundary second itself as expired.
constexpr std::int64_t kNow = 1'700'000'000;
const std::string kLive = "https://m.example/v?expire=1700000100";
const std::string kStale = "https://m.example/v?expire=1700000000";

/// A keeper whose fresh locations come from `fresh` in turn, counting the requests.
struct Fixture {
  // The keeper's lambda uses `fresh` and `relocations` through `this`, so both stay declared
  // before `keeper`: they are built first and outlive its destructor, which may wait for a running
  // request. A Fixture must not be moved or copied either.
  std::vector<std::string> fresh;
  int relocations = 0;
  LocationKeeper keeper;

  Fixture(const std::string& first, std::vector<std::string> fresh_urls)
      : fresh(std::move(fresh_urls)),
        keeper(
            {first, "agent"},
            [this](const RelocateReason&) {
              // The count rises before at() looks up the entry, so a request beyond the end of the
              // list is counted and then throws std::out_of_range.
              return MediaLocation{fresh.at(static_cast<std::size_t>(relocations++)), "agent"};
            },
            [](std::string_view url) { return url.starts_with("https://ok."); },
            [] { return kNow; }) {}
};

TEST(LocationKeeperTest, RenewsAnExpiredAddressUnlessTheClockIsWrong) {
  struct {
    const char* name;
    std::string first;
    std::vector<std::string> fresh;
    int relocations_after_two_starts;
  } cases[] = {
      {"live: kept", kLive, {}, 0},
      {"no expire=: kept", "https://m.example/v", {}, 0},
      {"expired: renewed once", kStale, {kLive}, 1},
      // A fresh address that looks stale too means our clock is off: only a 403 counts now.
      {"fresh one stale too: trusted anyway", kStale, {kStale}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(c.first, c.fresh);
    f.keeper.renew_if_expired();
    f.keeper.renew_if_expired();
    EXPECT_EQ(f.relocations, c.relocations_after_two_starts);
    EXPECT_EQ(f.keeper.generation(), static_cast<unsigned>(c.relocations_after_two_starts));
  }
}

// The first argument is the generation a transfer started with, so refusals still naming 0 are
// ignored once a replacement is under way or in use.
TEST(LocationKeeperTest, OneFreshAddressServesEveryRefusedTransfer) {
  Fixture f(kLive, {"https://m.example/2", "https://m.example/3"});
  // Three transfers started with the first address all get 403.
  for (int i = 0; i < 3; ++i) f.keeper.after_forbidden(0, "403");
  EXPECT_EQ(f.relocations, 1);
  EXPECT_EQ(f.keeper.current().url, "https://m.example/2");
  f.keeper.after_forbidden(1, "403");  // the fresh one is refused as well
  EXPECT_EQ(f.relocations, 2);
}

TEST(LocationKeeperTest, StopsAskingAfterThreeFreshAddressesWithoutAByte) {
  Fixture f(kLive, {"https://m.example/2", "https://m.example/3", "https://m.example/4",
                    "https://m.example/5", "https://m.example/6", "https://m.example/7"});
  for (unsigned generation = 0; generation < 3; ++generation) {
    f.keeper.after_forbidden(generation, "403");
  }
  f.keeper.progress();  // a byte came: three more are worth trying
  for (unsigned generation = 3; generation < 6; ++generation) {
    f.keeper.after_forbidden(generation, "403");
  }
  EXPECT_EQ(f.relocations, 6);
  try {
    // The reason is put in parentheses inside the message, hence the doubled closing one in the
    // expected text.
    f.keeper.after_forbidden(6, "m.example erişimi reddetti (HTTP 403)");
    ADD_FAILURE() << "no error";
  } catch (const SiteError& e) {
    EXPECT_STREQ(e.what(),
                 "video sunucusu parçaları vermiyor; yeni adresler de işe yaramadı (m.example "
                 "erişimi reddetti (HTTP 403))");
  }
  // The stale address gets renew_if_expired() past its early return; with no relocate function the
  // request then throws at once.
  LocationKeeper without({kStale, "agent"}, nullptr, nullptr, [] { return kNow; });
  EXPECT_THROW(without.renew_if_expired(), SiteError);
}

TEST(LocationKeeperTest, FollowsOnlyAllowedHttpsRedirects) {
  struct {
    const char* name;
    std::string location;
    // Counts earlier redirects: 4 makes this the fifth, still followed, and 5 the sixth, refused.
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
