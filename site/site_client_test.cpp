#include "site/site_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "site/fake_site_test.h"

namespace indir {
namespace {

using namespace indir::testing;

class SiteClientTest : public SiteTest {};

// A version refused as outdated is not asked again for the list's later videos; an identity that
// merely refused one video is, as it may give the next one its best picture.
TEST_F(SiteClientTest, LaterVideosSkipOnlyOutdatedVersions) {
  site_.api["browse"] = FakeSite::script(
      {first_page(Json::array({video_renderer("aaaaaaaaaaa"), video_renderer("bbbbbbbbbbb")}))});
  site_.api["player"] = [](const HttpRequest& r) {
    const Json body = parse_json(r.body);
    const std::string id = find_string(body, {"videoId"});
    const std::string version = find_string(body, {"context", "client", "clientVersion"});
    if (version == "1.04") return kOutdated;
    if (version == "1.02" && id == "aaaaaaaaaaa") {
      return json_response(200, status_answer("UNPLAYABLE", "Bu kimliğe değil"));
    }
    return json_response(200, ok_answer(id, media_url(id, 1), 10));
  };
  auto playlist = client().open_playlist("https://www.youtube.com/playlist?list=PLabc");
  drain(*playlist, site_);
  EXPECT_EQ(player_versions(), (std::vector<std::string>{"1.04", "1.02", "21.02.35", "1.02"}));
}

TEST_F(SiteClientTest, PlaylistVideosStartWithTheIdentityThatWorked) {
  site_.api["browse"] = FakeSite::script(
      {first_page(Json::array({video_renderer("aaaaaaaaaaa"), video_renderer("bbbbbbbbbbb")}))});
  site_.api["player"] = [](const HttpRequest& r) {
    const Json body = parse_json(r.body);
    const std::string id = find_string(body, {"videoId"});
    if (find_string(body, {"context", "client", "clientName"}) != "PHONE") return kOutdated;
    return json_response(200, ok_answer(id, media_url(id, 1), 10));
  };
  auto playlist = client().open_playlist("https://www.youtube.com/playlist?list=PLabc");
  drain(*playlist, site_);
  EXPECT_EQ(player_versions(), (std::vector<std::string>{"1.04", "1.02", "21.02.35", "21.02.35"}));
}

// The first identity plays the video but offers no itag 18 (its picture-only and sound-only
// streams need a token); the next one's picture and sound are offered as one joined MP4.
TEST_F(SiteClientTest, OffersAJoinedStreamWhenOnlyAPictureAndSoundPairWillDo) {
  site_.media_sizes[kId] = 2500;
  site_.api["player"] = by_identity({{"HEADSET", {json_response(200, pair_answer(kId, 1, 2500))}},
                                     {"PHONE", {json_response(200, pair_answer(kId, 2, 2500))}}});
  auto video = client().open_video(kWatch);
  const auto streams = video->streams();
  ASSERT_EQ(streams.size(), 5u);
  EXPECT_TRUE(streams.back()->joined() && streams.back()->progressive());
  EXPECT_EQ(streams.back()->extension(), "mp4");
  EXPECT_EQ(streams.back()->resolution(), "360p");
  for (std::size_t i = 0; i + 1 < streams.size(); ++i) {
    EXPECT_FALSE(streams[i]->progressive()) << i;
  }
  const auto sources = streams.back()->sources();
  ASSERT_EQ(sources.size(), 2u);
  const std::string wanted[] = {media_url(kId, 2, "", 134), media_url(kId, 2, "", 140)};
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(sources[i]->stated_size(), 2500u);
    EXPECT_EQ(sources[i]->location().url, wanted[i]);
    EXPECT_EQ(sources[i]->location().user_agent, "Phone/21.02.35");
  }
  EXPECT_EQ(player_versions(), (std::vector<std::string>{"1.04", "21.02.35"}));
}

std::vector<std::string> asked_ids(const FakeSite& site) {
  std::vector<std::string> ids;
  for (const auto& r : site.calls_to("/player"))
    ids.push_back(find_string(parse_json(r.body), {"videoId"}));
  return ids;
}

// A video asked ahead takes its answer over the second transport; the turn only collects it,
// with what the call learned: the identity that worked and the visitor identity.
TEST_F(SiteClientTest, AskedAheadTheTurnCollectsTheAnswer) {
  const Json ids = Json::array({video_renderer("aaaaaaaaaaa"), video_renderer("bbbbbbbbbbb"),
                                video_renderer("ccccccccccc")});
  site_.api["browse"] = FakeSite::script({first_page(ids)});
  site_.api["player"] = any_video_player();
  FakeSite ahead;
  ahead.api["player"] = [](const HttpRequest& r) {
    const Json body = parse_json(r.body);
    const std::string id = find_string(body, {"videoId"});
    if (find_string(body, {"context", "client", "clientName"}) != "PHONE") return kOutdated;
    return json_response(200, ok_answer(id, media_url(id, 1), 10, "V-ahead"));
  };
  site_.media_sizes = {{"bbbbbbbbbbb", 10}};
  auto playlist = client(&ahead).open_playlist("https://www.youtube.com/playlist?list=PLabc");
  auto first = playlist->next_video();
  EXPECT_EQ(first->title(), "Başlık aaaaaaaaaaa");
  auto second = playlist->next_video();
  second->ask_ahead();
  second->ask_ahead();  // once is enough
  EXPECT_EQ(second->title(), "Başlık bbbbbbbbbbb");
  expect_whole(hand_over(*second), "bbbbbbbbbbb");
  EXPECT_EQ(asked_ids(ahead),
            (std::vector<std::string>{"bbbbbbbbbbb", "bbbbbbbbbbb", "bbbbbbbbbbb"}));
  EXPECT_EQ(asked_ids(site_), std::vector<std::string>{"aaaaaaaaaaa"});
  EXPECT_EQ(playlist->next_video()->title(), "Başlık ccccccccccc");
  const HttpRequest third = site_.calls_to("/player").back();
  EXPECT_EQ(find_string(parse_json(third.body), {"context", "client", "clientName"}), "PHONE");
  EXPECT_EQ(FakeSite::header_of(third, "X-Goog-Visitor-Id"), "V-ahead");
}

// A failure ahead is the video's failure, told at its turn and not asked again; an answer no
// longer wanted ends the waits of its call at once; a single video never asks ahead.
TEST_F(SiteClientTest, FailuresAheadWaitForTheTurn) {
  site_.api["browse"] = FakeSite::script({first_page(Json::array({video_renderer(kId)}))});
  FakeSite ahead;
  ahead.api["player"] = FakeSite::script({kOutdated});
  auto playlist = client(&ahead).open_playlist("https://www.youtube.com/playlist?list=PLabc");
  auto video = playlist->next_video();
  video->ask_ahead();
  EXPECT_THROW(video->title(), SiteError);
  EXPECT_THROW(video->streams(), SiteError);
  EXPECT_EQ(ahead.calls_to("/player").size(), 3u);  // the video's budget
  EXPECT_TRUE(site_.calls_to("/player").empty());

  FakeSite slow;
  slow.api["player"] = FakeSite::script({json_response(429, Json::object())});
  // A clock whose wait lasts until the call is dropped (ten seconds at most).
  struct WaitingClock : FakeClock {
    std::atomic<bool> in_wait{false};  // the call met the 429 and waits before its retry
    bool sleep_unless(std::chrono::milliseconds, const std::atomic<bool>& dropped) override {
      in_wait = true;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (!dropped && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      return !dropped;
    }
  } waiting_clock;
  std::atomic<bool>& in_wait = waiting_clock.in_wait;
  SiteClient waiting(site_, waiting_clock, settings_, &slow);
  auto list = waiting.open_playlist("https://www.youtube.com/playlist?list=PLabc");
  auto dropped = list->next_video();
  dropped->ask_ahead();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!in_wait && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(in_wait) << "the call ahead never came to its wait";
  const auto began = std::chrono::steady_clock::now();
  dropped.reset();  // while its call waits a second before the retry
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(500));
  EXPECT_EQ(slow.calls_to("/player").size(), 1u);

  site_.api["player"] = any_video_player();
  auto single = client(&ahead).open_video(kWatch);
  single->ask_ahead();
  EXPECT_EQ(single->title(), std::string("Başlık ") + kId);
  EXPECT_EQ(ahead.calls_to("/player").size(), 3u);
}

// The address decides what is opened; a wrong kind fails before the site is asked.
TEST_F(SiteClientTest, OpensOnlyWhatTheAddressNames) {
  site_.api["player"] = any_video_player();
  site_.api["browse"] = FakeSite::script({first_page(Json::array({video_renderer(kId)}))});
  struct {
    const char* name;
    std::string url;
    bool as_playlist;
    std::string error;  // "" when it opens
  } cases[] = {
      {"video", kWatch, false, ""},
      {"playlist", "https://www.youtube.com/playlist?list=PLabc", true, ""},
      {"playlist without a list", kWatch, true, "adreste bir oynatma listesi kimliği yok"},
      {"video without an id", "https://www.youtube.com/playlist?list=PLabc", false,
       "adreste bir video kimliği bulunamadı"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    site_.requests.clear();
    try {
      if (c.as_playlist) {
        EXPECT_EQ(drain(*client().open_playlist(c.url), site_).size(), 1u);
      } else {
        EXPECT_EQ(client().open_video(c.url)->title(), std::string("Başlık ") + kId);
      }
      EXPECT_EQ(c.error, "") << "no exception";
    } catch (const SiteError& e) {
      EXPECT_EQ(e.what(), c.error);
      EXPECT_TRUE(site_.requests.empty());
    }
  }
}

}  // namespace
}  // namespace indir
