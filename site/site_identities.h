#pragma once

#include <chrono>
#include <cstddef>
#include <string_view>
#include <vector>

namespace indir {

/// One client identity the site knows. Every field is volatile: the site
/// refuses old versions and retires identities every few weeks.
struct SiteIdentity {
  std::string_view name;         ///< clientName in the body
  int number = 0;                ///< X-YouTube-Client-Name
  std::string_view version;      ///< clientVersion and X-YouTube-Client-Version
  std::string_view user_agent;   ///< also sent on the media requests it yields
  std::string_view device_json;  ///< extra context.client fields, a JSON object
  bool browser = false;          ///< sends Origin like a web page would
};

/// Every value the site may change, kept together so that one edit mends the
/// program after a site change.
struct SiteSettings {
  std::string_view api_base;                       ///< scheme and host of the JSON API
  std::vector<SiteIdentity> player_identities;     ///< tried in this order
  SiteIdentity browse_identity;                    ///< for playlist and mix pages
  std::string_view language;                       ///< hl
  std::string_view region;                         ///< gl
  std::size_t mix_cap = 0;                         ///< videos taken from an endless mix
  std::size_t max_json_bytes = 0;                  ///< largest API answer accepted
  std::vector<std::chrono::milliseconds> backoff;  ///< waits before each retry
  int max_redirects = 0;
  int max_refreshes = 0;  ///< fresh media addresses in a row without progress
};

/// The values in use today.
const SiteSettings& site_settings();

}  // namespace indir
