// The site's volatile values, all in one place. When downloads start failing
// after a site change, this table is the first thing to update; the month in
// each comment says when the value was last reported to work.
#include "site/site_identities.h"

#include <algorithm>

#include "base/text.h"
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

// 2026-11: version 1.06 is sent with the newest visionOS; 26.6 is the newest reported by number
// (2026-08). Change it here when a newer one is seen with 1.06.
constexpr std::string_view kVisionDevice =
    R"({"deviceMake":"Apple","deviceModel":"RealityDevice17,1","osName":"visionOS",)"
    R"("osVersion":"26.6"})";

constexpr std::string_view kAndroidDevice =
    R"({"osName":"Android","osVersion":"14","androidSdkVersion":34})";

// The site's own host, 2026-09: the API answers there and it may hand out media itself.
constexpr std::string_view kSiteHost = "www.youtube.com";
constexpr std::string_view kSiteOrigin = "https://www.youtube.com";

// ANDROID, 2026-08: itag 18 with a plain address; its other formats need a token.
constexpr SiteIdentity kAndroid = {
    .name = "ANDROID",
    .number = 3,
    .version = "21.02.35",
    .user_agent = "com.google.android.youtube/21.02.35 (Linux; U; Android 14) gzip",
    .device_json = kAndroidDevice,
    .adaptive_without_token = false,
    // 2026-12: its single file was reported broken once, and nothing says it works since; a run
    // that finds it refused or walled stops spending player calls on it.
    .refusal_holds_for_run = true};

// VISIONOS, 2026-11: no itag 18, but its H.264 pictures (up to 1080p60) and its AAC sound,
// apart, to the end without a token.
constexpr SiteIdentity kVisionOs = {.name = "VISIONOS",
                                    .number = 101,
                                    .version = "1.06",
                                    .user_agent = kSafariAgent,
                                    .device_json = kVisionDevice,
                                    .adaptive_without_token = true,
                                    // 2026-12: about one visitor in three is clean.
                                    .visitors_after_wall = 2};

// `identity` at an older version, to be asked only when the newer one is refused as outdated.
constexpr SiteIdentity older_version(SiteIdentity identity, std::string_view version,
                                     std::string_view user_agent) {
  identity.version = version;
  identity.user_agent = user_agent;
  return identity;
}

// Asked in this order. VISIONOS comes first because it gives the best picture (H.264 up to
// 1080p60) and its sound, apart, which are joined into one MP4; ANDROID is the only one known to
// list the site's own single 360p MP4 (itag 18), the last resort.
std::vector<SiteIdentity> player_identities() {
  return {
      kVisionOs,
      // VISIONOS, 2026-08 and 2026-09: dated by 2026-11, kept for when 1.06 is refused.
      older_version(kVisionOs, "1.04", kSafariAgent),
      older_version(kVisionOs, "1.02", kSafariAgent),
      kAndroid,
      // ANDROID, 2026-08: accepted too.
      older_version(kAndroid, "20.10.38",
                    "com.google.android.youtube/20.10.38 (Linux; U; Android 14) gzip"),
      // ANDROID_VR, 2026-08: retired on 2026-08-17 (403 or LOGIN_REQUIRED for everything).
      // Kept with its last working values; switch it back on here if the site does.
      {.name = "ANDROID_VR",
       .number = 28,
       .version = "1.65.10",
       .user_agent = "com.google.android.apps.youtube.vr.oculus/1.65.10 (Linux; U; Android 12L; "
                     "Quest 3 Build/SQ3A.220605.009.A1) gzip",
       .device_json = R"({"deviceMake":"Oculus","deviceModel":"Quest 3","osName":"Android",)"
                      R"("osVersion":"12L","androidSdkVersion":32})",
       .enabled = false},
  };
}

// Bounds on what the site's answers may make the program take on: a broken or hostile site
// must not exhaust memory or the disk.
void set_size_limits(SiteSettings& s) {
  // Playlists hold 5,000 videos at most, a channel's uploads more; this bounds any list.
  s.max_playlist_videos = 20'000;
  // Real pages and player answers take a few MiB at most; the parsed answer needs several
  // times its size in memory.
  s.max_json_bytes = 8 * 1024 * 1024;
  // Hours of the largest streams we save stay far below; a larger size would fill the disk.
  s.max_stream_bytes = std::uint64_t{64} << 30;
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
  // WEB, 2026-09: only for playlist and mix pages, which need no stream addresses. Must be
  // recent: older versions get shorter lists or a 400.
  s.browse_identity = {.name = "WEB",
                       .number = 1,
                       .version = "2.20260831.01.00",
                       .user_agent =
                           "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 "
                           "(KHTML, like Gecko) Chrome/140.0.0.0 Safari/537.36",
                       .device_json = "{}",
                       .browser = true};
  // Turkish, as the user reads the site: the titles the site gives (a video's or a playlist's,
  // when its uploader translated them) and the reasons we quote follow hl. A decision reads a
  // field wherever one says the same as the words (status, streams, isLive, isPlayable); where
  // none does (the rate limit, the bot check, a private video, the age gate) it looks for the
  // site's words in this language and in English, which the site sends for a text it has not
  // translated. Asking in English would give firmer wording but English titles to every
  // Turkish upload that carries an English translation of its title.
  s.language = "tr";
  s.words = site_words(s.language);
  s.region = "TR";
  s.mix_cap = 50;
  set_size_limits(s);
  s.api_retry = {milliseconds(1000), milliseconds(8000), 4};
  // 2025: a guest session gets about 1,000 player calls an hour, and "try again later" past
  // that. A video costs one call when the first identity's media comes whole; a walled one at
  // most four (VISIONOS, two fresh visitors, ANDROID), and a list then goes on at one a video
  // with the visitor that was clean.
  s.later_retry = {milliseconds(20000), milliseconds(40000), 2};
  s.max_player_calls = 4;
  // 2026-11: AAC 128 kbit/s, else 48 kbit/s. The picture is the best H.264 listed, whatever
  // its itag (see offered_streams).
  s.sound_itags = {140, 139};
  return s;
}

}  // namespace

namespace {

// The site's English, its own words where a text is not translated.
SiteWords english_words() {
  return {.language = "en",
          .later = {"try again later"},
          .bot_check = {"not a bot"},
          .private_video = {"private"},
          .age_gate = {"confirm your age", "age-restricted"},
          .hidden_entries = {"[Deleted video]", "[Private video]"}};
}

// 2026-11: the site's Turkish, as best known; matched by parts so that a changed ending or
// sentence around them still matches.
SiteWords turkish_words() {
  return {.language = "tr",
          .later = {"daha sonra tekrar dene", "daha sonra yeniden dene"},
          .bot_check = {"bot olmad"},
          .private_video = {"gizli video", "video gizli", "Özel video", "özel video", "video özel"},
          .age_gate = {"yaşınızı onayla", "yaş sınırlama"},
          .hidden_entries = {"[Silinmiş video]", "[Özel video]", "[Gizli video]"}};
}

void append(std::vector<std::string_view>& to, const std::vector<std::string_view>& words) {
  to.insert(to.end(), words.begin(), words.end());
}

}  // namespace

SiteWords site_words(std::string_view language) {
  SiteWords words = english_words();
  if (language == words.language) return words;
  // 2027-01: a text the site has not translated comes in English under any hl.
  SiteWords asked;
  if (language == "tr") asked = turkish_words();
  asked.language = language;
  append(asked.later, words.later);
  append(asked.bot_check, words.bot_check);
  append(asked.private_video, words.private_video);
  append(asked.age_gate, words.age_gate);
  append(asked.hidden_entries, words.hidden_entries);
  return asked;
}

bool says_any(std::string_view reason, const std::vector<std::string_view>& words) {
  const std::string lower = ascii_lower(reason);
  return std::any_of(words.begin(), words.end(), [&lower](std::string_view word) {
    return lower.find(word) != std::string::npos;
  });
}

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
