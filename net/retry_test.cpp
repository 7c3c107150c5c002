/*
 * Tries the waiting, giving-up and redirect rules without sleeping or using a network. Times are
 * made-up points handed to RetryCount, the random part is a fixed number, and a lambda plays the
 * server. Each table row starts from fresh state, so the rows do not influence one another.
 */
#include "net/retry.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace indir {
namespace {

using namespace std::chrono_literals;

TEST(RetryCountTest, WaitsGrowWithJitterUpToTheirCap) {
  const RetryRule rule{1s, 8s, 4};
  struct {
    int retry;
    double unit_random;
    std::chrono::milliseconds expected;
  } cases[] = {
      {1, 0.0, 1000ms}, {1, 0.999, 1250ms}, {2, 0.0, 2000ms},
      {4, 0.5, 9000ms}, {5, 0.0, 8000ms},   {1000, 0.0, 8000ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "retry " << c.retry << ", random " << c.unit_random);
    // 0.999 gives 1249.75 ms, which rounds to 1250. Retry 1000 shows that the wait stays at the
    // cap however long the row of failures.
    EXPECT_EQ(retry_wait(rule, c.retry, c.unit_random), c.expected);
  }
  EXPECT_EQ(parse_retry_after(" 3 "), std::optional(3s));
  EXPECT_EQ(parse_retry_after("Wed, 21 Oct 2015 07:28:00 GMT"), std::nullopt);
  EXPECT_EQ(parse_retry_after("99999999999"), std::optional(86400s));
}

// What one thing tried again is told after each failure in turn: a wait, or "give up" (-1).
TEST(RetryCountTest, SaysHowLongToWaitOrToGiveUp) {
  // This cap of 4 s governs answered failures only. Silences follow the default NoAnswerRule with
  // its 8 s cap, which is why the silent blip row reaches 8000 while its later server errors stop
  // at 4000.
  const RetryRule rule{1s, 4s, 3};
  using enum Trouble;
  struct Failure {
    Trouble trouble;
    std::chrono::seconds at;  // since the first failure
    std::optional<std::chrono::seconds> told = std::nullopt;
  };
  // In the row where an answer ends the silence, the attempt at 65 s is measured from 40 s, not
  // from 0 s. It is 25 s old, within the 30 s allowed, and gets the second silent wait of 2000 ms.
  struct {
    const char* name;
    bool answered_before;
    std::vector<Failure> failures;
    std::vector<long> waits_ms;  // -1: give up
  } cases[] = {
      {"passing faults, then the rule is spent",
       false,
       {{kPassing, 0s}, {kPassing, 1s}, {kPassing, 3s}, {kPassing, 7s}},
       {1000, 2000, 4000, -1}},
      {"a busy server's Retry-After, within the cap",
       false,
       {{kBusy, 0s, 3s}, {kBusy, 3s, 60s}},
       {3000, 4000}},
      {"lasting trouble at once", true, {{kLasting, 0s}}, {-1}},
      {"nothing answers in a run that never had an answer", false, {{kNoAnswer, 0s}}, {-1}},
      // Half a minute of silence, counted from the first unanswered attempt.
      {"nothing answers after an answer: waited out for half a minute",
       true,
       {{kNoAnswer, 0s}, {kNoAnswer, 11s}, {kNoAnswer, 23s}, {kNoAnswer, 30s}},
       {1000, 2000, 4000, -1}},
      {"an answer ends the silence: its clock starts again",
       true,
       {{kNoAnswer, 0s}, {kPassing, 25s}, {kNoAnswer, 40s}, {kNoAnswer, 65s}},
       {1000, 1000, 1000, 2000}},
      // Silence and passing faults are counted apart: a blip spends none of the retries
      // meant for a server that answers.
      {"a silent blip, then a server error: still retried",
       true,
       {{kNoAnswer, 0s},
        {kNoAnswer, 1s},
        {kNoAnswer, 3s},
        {kNoAnswer, 7s},
        {kPassing, 15s},
        {kPassing, 16s},
        {kPassing, 18s},
        {kPassing, 22s}},
       {1000, 2000, 4000, 8000, 1000, 2000, 4000, -1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NetworkMemory policy;
    if (c.answered_before) policy.note_answer();
    RetryCount count;
    // The starting point is arbitrary, as after() uses only the difference between two times.
    const SteadyTime t0 = SteadyTime() + 1h;
    std::vector<long> waits;
    for (const Failure& f : c.failures) {
      // A random part of 0.0 removes the jitter, so the expected waits are exact.
      const auto wait = count.after(policy, rule, f.trouble, f.told, t0 + f.at, 0.0);
      waits.push_back(wait ? static_cast<long>(wait->count()) : -1);
    }
    EXPECT_EQ(waits, c.waits_ms);
  }
}

TEST(RetryCountTest, FollowsRedirectsOnlyWhereAllowed) {
  struct {
    const char* name;
    // One entry is used up per request sent. The "too many" row needs six, since five redirects
    // are followed and the sixth is the one that throws.
    std::vector<std::string> locations;  // each answer's; "" ends with a 200
    std::string expected;                // the final address, or the error
  } cases[] = {
      {"two hops", {"https://ok.example/b", "/c", ""}, "https://ok.example/c"},
      {"plain http",
       {"http://ok.example/b"},
       "site güvenli olmayan bir adrese yönlendirdi (http://ok.example/b)"},
      {"another host",
       {"https://evil.example/b"},
       "site izin verilmeyen bir adrese yönlendirdi (evil.example)"},
      {"too many", std::vector<std::string>(6, "/again"),
       "site " + std::to_string(kMaxRedirects) + " kereden fazla yönlendirdi"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t answered = 0;
    // The body echoes the address asked for, which lets the test see where the chain ended.
    const auto send = [&](const HttpRequest& request) {
      const std::string location = answered < c.locations.size() ? c.locations[answered] : "";
      ++answered;
      HttpResponse response;
      response.status = location.empty() ? 200 : 302;
      response.headers = {{"location", location}};
      response.body = request.url;
      return response;
    };
    // Both outcomes are compared with the same `expected` string. A redirect wrongly followed
    // yields an address where an error text is expected, and a wrong refusal yields the reverse,
    // so neither slips through.
    try {
      HttpRequest request;
      request.url = "https://ok.example/a";
      // The plain http target would fail this prefix test too, but the https check runs first, so
      // its row expects that check's message.
      const HttpResponse last = follow_redirects(
          request, "site", [](std::string_view url) { return url.starts_with("https://ok."); },
          send);
      EXPECT_EQ(last.body, c.expected);
    } catch (const SiteError& e) {
      EXPECT_EQ(e.what(), c.expected);
    }
  }
}

}  // namespace
}  // namespace indir
