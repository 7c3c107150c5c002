#include "site/site_client.h"

#include <gtest/gtest.h>

#include "site/fake_site_test.h"

namespace indir {
namespace {

using namespace indir::testing;

class SiteClientTest : public SiteTest {};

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
