#include "site/site_identities.h"

#include <gtest/gtest.h>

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
  EXPECT_FALSE(s.backoff.empty());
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
