// The site's volatile values, all in one place. When downloads start failing
// after a site change, this table is the first thing to update; the month in
// each comment says when the value was last reported to work.
#include "site/site_identities.h"

#include <algorithm>

#include "base/url.h"

namespace indir {
namespace {

using std::chrono::milliseconds;

// The visionOS identity is reported with a desktop Safari user agent, which is
// what Safari on that headset sends itself. Media requests must carry the same
// agent as the player call, so we keep the reported one rather than invent an
// app agent nobody has seen accepted.
constexpr std::string_view kSafariAgent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) "
    "Version/18.0 Safari/605.1.15";

constexpr std::string_view kVisionDevice =
    R"({"deviceMake":"Apple","deviceModel":"RealityDevice17,1","osName":"visionOS",)"
    R"("osVersion":"26.5.23O471"})";

// The site's own host, 2026-09: the API answers there and it may hand out media itself.
constexpr std::string_view kSiteHost = "www.youtube.com";
constexpr std::string_view kSiteOrigin = "https://www.youtube.com";

std::vector<SiteIdentity> player_identities() {
  return {
      // VISIONOS, 2026-09: versions differ between reports; newest first.
      {"VISIONOS", 101, "1.04", kSafariAgent, kVisionDevice, false},
      // VISIONOS, 2026-09.
      {"VISIONOS", 101, "1.02", kSafariAgent, kVisionDevice, false},
      // ANDROID, 2026-08: gave itag 18 with a plain address; 19.44.38 refused.
      {"ANDROID", 3, "21.02.35", "com.google.android.youtube/21.02.35 (Linux; U; Android 14) gzip",
       R"({"osName":"Android","osVersion":"14","androidSdkVersion":34})", false},
      // ANDROID_VR, 2026-08: refused by several reports since mid-August; kept last.
      {"ANDROID_VR", 28, "1.65.10",
       "com.google.android.apps.youtube.vr.oculus/1.65.10 (Linux; U; Android 12L; Quest 3 "
       "Build/SQ3A.220605.009.A1) gzip",
       R"({"deviceMake":"Oculus","deviceModel":"Quest 3","osName":"Android",)"
       R"("osVersion":"12L","androidSdkVersion":32})",
       false},
  };
}

SiteSettings make_settings() {
  SiteSettings s;
  s.api_base = kSiteOrigin;
  s.api_path = "/youtubei/v1/";
  s.origin = kSiteOrigin;
  // 2026-09: the API has been seen to move between these two hosts.
  s.api_hosts = {kSiteHost, "youtubei.googleapis.com"};
  s.site_host = kSiteHost;
  s.media_host_suffix = ".googlevideo.com";
  s.playlist_browse_prefix = "VL";
  s.mix_prefix = "RD";
  s.player_identities = player_identities();
  // WEB, 2026-09: only for playlist and mix pages, which need no stream addresses.
  s.browse_identity = {"WEB",
                       1,
                       "2.20260901.00.00",
                       "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like "
                       "Gecko) Chrome/140.0.0.0 Safari/537.36",
                       "{}",
                       true};
  s.language = "tr";
  s.region = "TR";
  s.mix_cap = 50;
  s.max_json_bytes = 32 * 1024 * 1024;
  s.backoff = {milliseconds(1000), milliseconds(2000), milliseconds(4000), milliseconds(8000)};
  s.max_redirects = 5;
  s.max_refreshes = 3;
  return s;
}

}  // namespace

const SiteSettings& site_settings() {
  static const SiteSettings settings = make_settings();
  return settings;
}

bool is_api_host(const SiteSettings& settings, std::string_view host) {
  return std::find(settings.api_hosts.begin(), settings.api_hosts.end(), host) !=
         settings.api_hosts.end();
}

bool is_media_host(const SiteSettings& settings, std::string_view host) {
  const std::string_view suffix = settings.media_host_suffix;
  return host == settings.site_host || (host.size() > suffix.size() && host.ends_with(suffix));
}

bool is_media_address(std::string_view url, const SiteSettings& settings) {
  return is_media_host(settings, https_host(url));
}

}  // namespace indir
