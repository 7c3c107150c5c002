#include "site/site_identities.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>

#include "site/fake_site_test.h"

namespace indir {
namespace {

// A typo in a hand-edited table entry must fail here, not on a user's download.
TEST(SiteIdentities, EveryEntryIsComplete) {
  const SiteSettings& s = site_settings();
  std::vector<SiteIdentity> all = s.player_identities;
  all.push_back(s.browse_identity);
  for (const SiteIdentity& identity : all) {
    SCOPED_TRACE(std::string(identity.name) + " " + std::string(identity.version));
    EXPECT_FALSE(identity.version.empty());
    EXPECT_FALSE(identity.user_agent.empty());
    EXPECT_GT(identity.number, 0);
    const auto device = nlohmann::json::parse(identity.device_json, nullptr, false);
    EXPECT_TRUE(device.is_object());
  }
  EXPECT_FALSE(s.player_identities.empty());
  EXPECT_GT(s.api_retry.retries, 0);
  EXPECT_GT(s.later_retry.retries, 0);
  EXPECT_GT(s.max_player_calls, 0);
  // The rate limit has no field of its own: without the site's words in the language asked,
  // "try again later" would end each video instead of being waited out.
  EXPECT_EQ(s.words.language, s.language);
  EXPECT_FALSE(s.words.later.empty());
  EXPECT_TRUE(std::any_of(s.player_identities.begin(), s.player_identities.end(),
                          [](const SiteIdentity& identity) { return identity.enabled; }));
  // Versions of one identity are one identity to the site: the same number, the same streams.
  for (std::size_t i = 1; i < s.player_identities.size(); ++i) {
    const SiteIdentity& a = s.player_identities[i - 1];
    const SiteIdentity& b = s.player_identities[i];
    if (a.name != b.name) continue;
    EXPECT_EQ(a.number, b.number) << a.name;
    EXPECT_EQ(a.adaptive_without_token, b.adaptive_without_token) << a.name;
    EXPECT_NE(a.version, b.version) << a.name;
  }
}

TEST(IsMediaAddress, AllowsOnlyTheSitesHostsOverHttps) {
  const SiteSettings settings = testing::test_site_settings();
  struct {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://rr3---sn-abc.googlevideo.com/videoplayback?x=1", true},
      {"https://www.youtube.com/videoplayback", true},
      {"HTTPS://RR3---SN-ABC.GOOGLEVIDEO.COM/videoplayback", true},
      {"https://rr3---sn-abc.googlevideo.com:443/videoplayback", true},
      {"http://rr3---sn-abc.googlevideo.com/videoplayback", false},
      {"https://googlevideo.com/videoplayback", false},
      {"https://evilgooglevideo.com/videoplayback", false},
      {"https://rr3.googlevideo.com.evil.example/videoplayback", false},
      {"https://user@rr3---sn-abc.googlevideo.com/videoplayback", false},
      {"https://rr3---sn-abc.googlevideo.com:8443/videoplayback", false},
      {"/videoplayback", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_media_address(c.url, settings), c.allowed) << c.url;
}

}  // namespace
}  // namespace indir
