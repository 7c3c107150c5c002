#include "site/site_identities.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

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

}  // namespace
}  // namespace indir
