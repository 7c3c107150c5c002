#include "site/api_call.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "site/fake_site_test.h"

namespace indir {
namespace {

using namespace indir::testing;

class ApiCallTest : public SiteTest {};

TEST_F(ApiCallTest, PlayerRequestCarriesTheIdentity) {
  site_.api["player"] =
      FakeSite::script({json_response(200, ok_answer(kId, media_url(kId, 1), 10))});
  client().open_video("https://youtu.be/dQw4w9WgXcQ?si=x")->title();
  const HttpRequest request = site_.requests.at(0);
  EXPECT_EQ(request.url, "https://www.youtube.com/youtubei/v1/player?prettyPrint=false");
  EXPECT_EQ(FakeSite::header_of(request, "Content-Type"), "application/json");
  EXPECT_EQ(FakeSite::header_of(request, "X-YouTube-Client-Name"), "101");
  EXPECT_EQ(FakeSite::header_of(request, "X-YouTube-Client-Version"), "1.04");
  EXPECT_EQ(FakeSite::header_of(request, "X-Goog-Visitor-Id"), "");
  const Json body = parse_json(request.body);
  EXPECT_EQ(find_string(body, {"videoId"}), kId);
  EXPECT_EQ(find_string(body, {"context", "client", "clientName"}), "HEADSET");
  EXPECT_EQ(find_string(body, {"context", "client", "hl"}), "tr");
  EXPECT_EQ(find_string(body, {"context", "client", "deviceModel"}), "Headset17,1");
  EXPECT_EQ(body.value("contentCheckOk", false), true);
  EXPECT_EQ(body.value("racyCheckOk", false), true);
}

// HTTP 429 backs off by the table's short waits; "try again later" by its long ones. Both end
// as RateLimited once the video's three player calls are spent.
TEST_F(ApiCallTest, RateLimitsBackOff) {
  const HttpResponse ok = json_response(200, ok_answer(kId, media_url(kId, 1), 10));
  const HttpResponse limited{429, {}, ""};
  const HttpResponse later = json_response(200, status_answer("UNPLAYABLE", kLaterTr));
  struct {
    const char* name;
    std::vector<HttpResponse> answers;
    std::vector<std::chrono::milliseconds::rep> sleeps;
    std::string error;
  } cases[] = {
      {"429 twice", {limited, limited, ok}, {1000, 2000}, ""},
      {"try again later", {later, ok}, {20000}, ""},
      {"429 for good",
       {limited},
       {1000, 2000},
       "site çok sık istek yapıldığını söylüyor, bir süre bekleyip yeniden deneyin (HTTP 429)"},
      {"try again later for good",
       {later},
       {20000, 40000},
       "site çok sık istek yapıldığını söylüyor, bir süre bekleyip yeniden deneyin (sitenin "
       "dediği: \"Bu içerik kullanılamıyor, daha sonra tekrar deneyin.\")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clock_.clear_sleeps();
    site_.api["player"] = FakeSite::script(c.answers);
    try {
      client().open_video(kWatch)->title();
      EXPECT_EQ(c.error, "") << "no exception";
    } catch (const RateLimited& e) {
      EXPECT_EQ(e.what(), c.error);
    }
    EXPECT_EQ(sleeps(), c.sleeps);
  }
}

// A passing fault is waited out. A site that does not answer is told at once while nothing has
// answered in this run (the machine is most likely offline), and waited out once something has
// (a blip); an answer no retry can change is told at once: one request, no wait, no other
// identity asked.
TEST_F(ApiCallTest, PassingFaultsAreRetriedAndSilenceOnceTheRunHasHadAnAnswer) {
  const HttpResponse ok = json_response(200, ok_answer(kId, media_url(kId, 1), 10));
  const auto no_answer = [] { throw NoAnswer("sunucuya 10 saniyede bağlanılamadı"); };
  struct {
    const char* name;
    std::function<void()> fail;
    int failures;          // of the first requests
    bool answered_before;  // a server answered earlier in the run
    std::size_t requests;  // sent in all
    std::vector<std::chrono::milliseconds::rep> sleeps;
    bool fails;
  } cases[] = {
      {"broken transfer",
       [] { throw NetworkError("aktarım yarıda kesildi"); },
       1,
       false,
       2,
       {1000},
       false},
      {"nothing answers, nothing ever did", no_answer, 1, false, 1, {}, true},
      {"nothing answers once, after an answer", no_answer, 1, true, 2, {1000}, false},
      // The video's three player calls bound the waiting.
      {"nothing answers for good, after an answer", no_answer, 9, true, 3, {1000, 2000}, true},
      {"untrusted certificate",
       [] { throw LastingNetworkError("sertifikası doğrulanamadı"); },
       1,
       true,
       1,
       {},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clock_.clear_sleeps();
    site_.requests.clear();
    network_ = std::make_shared<NetworkMemory>();
    if (c.answered_before) network_->note_answer();
    auto calls = std::make_shared<int>(0);
    site_.api["player"] = [&c, calls, ok](const HttpRequest&) {
      if ((*calls)++ < c.failures) c.fail();
      return ok;
    };
    try {
      client().open_video(kWatch)->title();
      EXPECT_FALSE(c.fails) << "no error";
    } catch (const NetworkError& e) {
      EXPECT_TRUE(c.fails) << e.what();
    }
    EXPECT_EQ(site_.requests.size(), c.requests);
    EXPECT_EQ(sleeps(), c.sleeps);
  }
}

// The media engine follows the media hosts' redirects (LocationState); the API's own stay within
// the site's hosts.
TEST_F(ApiCallTest, RedirectsOnlyToTheSitesOwnHosts) {
  site_.media_sizes[kId] = 500;
  struct {
    const char* name;
    std::string api_location;
    bool ok;
  } cases[] = {
      {"api within the site", "https://youtubei.googleapis.com/youtubei/v1/player", true},
      {"api elsewhere", "https://evil.example/youtubei/v1/player", false},
      {"api over plain http", "http://youtubei.googleapis.com/youtubei/v1/player", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    site_.requests.clear();
    site_.api["player"] =
        FakeSite::script({{302, {{"location", c.api_location}}, ""},
                          json_response(200, ok_answer(kId, media_url(kId, 1), 500))});
    if (c.ok) {
      expect_whole(hand_over(*client().open_video(kWatch)), kId);
    } else {
      EXPECT_THROW(hand_over(*client().open_video(kWatch)), SiteError);
    }
    for (const auto& r : site_.requests) EXPECT_EQ(r.url.find("evil"), std::string::npos);
  }
}

// An answer the program refuses to read comes the same when asked again: one request, and a
// failure that says what was wrong with it.
TEST_F(ApiCallTest, UnreadableAnswersAreNotAskedForAgain) {
  std::string deep(20'000, '[');
  deep += std::string(20'000, ']');
  struct {
    const char* name;
    std::string body;
    const char* failure;
  } cases[] = {
      {"over the size limit", std::string(settings_.max_json_bytes + 1, ' '), "MiB sınırını aştı"},
      {"nested too deep", deep, "iç içe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    site_.requests.clear();
    site_.api["player"] = FakeSite::script({HttpResponse{200, {}, c.body}});
    try {
      client().open_video(kWatch)->title();
      ADD_FAILURE() << "read";
    } catch (const SiteError& e) {
      EXPECT_NE(std::string(e.what()).find(c.failure), std::string::npos) << e.what();
    }
    EXPECT_EQ(site_.calls_to("/player").size(), 1u);
    EXPECT_TRUE(sleeps().empty());
  }
}

// The visitor identity the site hands out goes back in a header: a line break in it would add
// headers of the site's choosing.
TEST_F(ApiCallTest, VisitorIdentityWithLineBreaksIsNotSentBack) {
  const HttpResponse login =
      json_response(200, status_answer("LOGIN_REQUIRED", "Sign in", "v\r\nX-Injected: 1"));
  site_.api["player"] = FakeSite::script(
      {login, json_response(200, ok_answer(kId, media_url(kId, 1), 10, "v\r\nX-Injected: 1"))});
  client().open_video(kWatch)->title();
  for (const HttpRequest& request : site_.calls_to("/player")) {
    EXPECT_EQ(FakeSite::header_of(request, "X-Goog-Visitor-Id"), "");
    EXPECT_EQ(find_path(parse_json(request.body), {"context", "client", "visitorData"}), nullptr);
  }
}
}  // namespace
}  // namespace indir
