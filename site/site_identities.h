#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "net/retry.h"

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
  bool enabled = true;           ///< false: never asked (a retired identity kept for its values)
  /// Its picture-only and sound-only streams download to the end without a token, so that a
  /// picture stream and a sound stream of it can be joined into one file.
  bool adaptive_without_token = false;
  /// Fresh visitor identities tried for a video whose media it walls, before the next identity.
  int visitors_after_wall = 1;
  /// A refusal of a video, or a wall on its media, holds for the rest of the run: it is not
  /// asked again.
  bool refusal_holds_for_run = false;
};

/// The site's own words for what its answers say without a field of their own. The site answers
/// in the language it is asked in (hl), but a text it has not translated comes in English: the
/// words of that language and English's are looked for. Reasons are matched by parts, ASCII
/// letters folded to lower case; the titles of hidden playlist entries whole.
struct SiteWords {
  std::string_view language;                     ///< the hl these words are the site's for
  std::vector<std::string_view> later;           ///< the session's rate limit: "try again later"
  std::vector<std::string_view> bot_check;       ///< the address must prove it is no robot
  std::vector<std::string_view> private_video;   ///< only the uploader's guests may watch
  std::vector<std::string_view> age_gate;        ///< only a signed-in adult may watch
  std::vector<std::string_view> hidden_entries;  ///< titles of deleted and private entries
};

/// Every value the site may change, kept together so that one edit mends the
/// program after a site change.
struct SiteSettings {
  std::string_view api_base;  ///< scheme and host of the JSON API
  std::string_view api_path;  ///< path of the API's endpoints, from "/" to before the endpoint
  std::string_view origin;    ///< Origin sent by a browser identity
  std::vector<std::string_view> api_hosts;  ///< hosts an API call may be redirected to
  std::string_view site_host;               ///< the site itself, which may also serve media
  std::string_view media_host_suffix;       ///< ends every media server's host, dot included
  std::string_view playlist_browse_prefix;  ///< put before a playlist id to browse its page
  std::string_view mix_prefix;              ///< starts the id of a mix (an endless playlist)
  /// Tried in this order. Consecutive rows of one name are versions of one identity: a later
  /// version is asked only when an earlier one was refused as outdated.
  std::vector<SiteIdentity> player_identities;
  SiteIdentity browse_identity;         ///< for playlist and mix pages
  std::string_view language;            ///< hl
  SiteWords words;                      ///< the site's words in `language`
  std::string_view region;              ///< gl
  std::size_t mix_cap = 0;              ///< videos taken from an endless mix
  std::size_t max_playlist_videos = 0;  ///< videos taken from any playlist at most
  std::size_t max_json_bytes = 0;       ///< largest API answer accepted
  std::uint64_t max_stream_bytes = 0;   ///< largest stream size believed
  RetryRule api_retry;  ///< an API call that met a 429, a 5xx or a passing network fault
  /// The player asked again after "try again later": the session's rate limit.
  RetryRule later_retry;
  int max_player_calls = 0;  ///< player requests one video may cost, retries included
  /// The AAC sound streams joined with a picture, the best first; any other AAC after them.
  std::vector<int> sound_itags;
};

/// The values in use today.
const SiteSettings& site_settings();

/// The site's words in `language` as far as we know them, and English's (the site's own where
/// it has not translated a text).
SiteWords site_words(std::string_view language);

/// True when `reason` holds one of `words` (ASCII letters compared in lower case).
bool says_any(std::string_view reason, const std::vector<std::string_view>& words);

/// True when `host` (lower case) is one that `settings` lets an API call be redirected to.
bool is_api_host(const SiteSettings& settings, std::string_view host);

/// True when `host` (lower case) may serve media: the site itself or a media server.
bool is_media_host(const SiteSettings& settings, std::string_view host);

/// True for an https address on a host that may serve media (is_media_host).
bool is_media_address(std::string_view url, const SiteSettings& settings);

}  // namespace indir
