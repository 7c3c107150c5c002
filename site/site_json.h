#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.h"
#include "base/text.h"

namespace indir {

/// The site's answers keep the order of their object keys, so that searches
/// meet entries in the order the site wrote them.
using Json = nlohmann::ordered_json;

/// One step into a JSON value: an object key or an array index.
struct JsonStep {
  JsonStep(const char* k) : key(k) {}                    // NOLINT: paths read as literals
  JsonStep(std::size_t i) : index(i), is_index(true) {}  // NOLINT
  JsonStep(int i) : index(static_cast<std::size_t>(i)), is_index(i >= 0) {}  // NOLINT
  std::string_view key;
  std::size_t index = 0;
  bool is_index = false;
};

/// The value at `path` below `root`, or nullptr when any step is missing or
/// of the wrong kind. Never throws.
const Json* find_path(const Json& root, std::initializer_list<JsonStep> path);

/// The string at `path`, or "" when missing or not a string.
std::string find_string(const Json& root, std::initializer_list<JsonStep> path);

/// The text of a site text node: a plain string, {simpleText}, {runs[].text}
/// joined, or {content}; "" for anything else (including nullptr).
std::string text_of(const Json* node);

/// `body` parsed. Throws SiteError when it is not JSON.
Json parse_json(std::string_view body);

/// How deep an answer of the site may nest, and how many values it may hold. Real answers stay
/// far below both; past them one answer could take the program's memory or stack.
inline constexpr int kMaxJsonDepth = 128;
inline constexpr std::size_t kMaxJsonValues = 250'000;

/// The longest visitor identity and next-page token taken from the site.
inline constexpr std::size_t kMaxVisitorBytes = 256;
inline constexpr std::size_t kMaxTokenBytes = 4096;

/// Why an answer that is not JSON cannot be used, in Turkish.
inline constexpr std::string_view kUnreadableAnswer = "sitenin cevabı okunamadı (JSON değil)";

/// An answer of the site parsed, null when it is not JSON. Throws SiteError, before building
/// more of it, when it nests deeper than kMaxJsonDepth or holds over kMaxJsonValues values.
Json parse_answer(std::string_view body);

/// The SiteError of a JSON value nested deeper than kMaxJsonDepth.
SiteError too_deep();

/// The answer's responseContext.visitorData when it is fit to be sent back in a header (printable
/// ASCII, at most kMaxVisitorBytes), else "".
std::string read_visitor(const Json& answer);

/// One stream of a player answer that carries a plain address.
struct SiteFormat {
  int itag = 0;
  std::string url;
  std::string extension;                        ///< the mimeType's subtype: "mp4", "webm", "3gpp"
  bool progressive = false;                     ///< from `formats`: picture and sound together
  std::string resolution;                       ///< qualityLabel, "" when absent
  std::optional<std::uint64_t> content_length;  ///< contentLength, else clen=
  std::string media_type;                       ///< the mimeType's type and subtype: "video/mp4"
  std::string codecs;                           ///< the mimeType's codecs, as "avc1.4d401e"
  int width = 0;                                ///< 0 when absent (sound only)
  int height = 0;                               ///< 0 when absent (sound only)
  int fps = 0;                                  ///< frames a second; 0 when absent
};

/// What a player answer says about one video.
struct PlayerAnswer {
  std::string status;  ///< playabilityStatus.status: "OK", "ERROR", ...
  std::string reason;  ///< the site's explanation, "" when none
  std::string title;
  std::string author;               ///< the channel that published it
  bool live = false;                ///< a live or upcoming stream
  std::vector<SiteFormat> formats;  ///< `formats` then `adaptiveFormats`, usable ones only
};

/// The site's own words, `reason`, as they follow one of our messages: ` (sitenin dediği: "…")`
/// with its leading space; "" when the site gave none. Made printable_text on the way.
std::string quote_site(std::string_view reason);

/// Maps a player answer. Throws SiteError when it is not JSON (null) or has no playability
/// status.
PlayerAnswer read_player(const Json& answer);

/// The `error.status` and `error.message` of a refused API call ("" when absent).
struct ApiError {
  std::string status;
  std::string message;
};
ApiError read_api_error(const Json& answer);

/// One playable entry of a playlist or mix. Entries whose id is no video id are left out, like
/// unavailable ones.
struct ListEntry {
  std::string video_id;
  std::string title;
};

/// One page of a playlist or mix.
struct ListPage {
  std::string title;  ///< "" on continuation pages
  /// In list order, entries that say in fields that they do not play left out. Titles are in the
  /// language asked: those of hidden entries are told apart by the caller (SiteWords).
  std::vector<ListEntry> entries;
  std::vector<std::string> listed_ids;  ///< every video entry's id, unavailable ones included
  std::optional<std::size_t> stated;    ///< the video count the first page states, if it does
  std::string continuation;  ///< token of the next page (printable ASCII, bounded), "" on the last
};

/// The number of videos a playlist's header text states: "250 video", "1.234 video",
/// "1,234 videos"; nothing when no number stands right before the word for videos.
std::optional<std::size_t> read_video_count(std::string_view text);

/// Maps the first browse page of a playlist. Throws SiteError quoting the
/// site when it reports an error or holds no list, or when it is not JSON (null).
ListPage read_playlist_page(const Json& answer);

/// Maps a continuation page of a playlist; an empty page when it holds none.
ListPage read_playlist_continuation(const Json& answer);

/// Maps a `next` answer holding a mix. Throws SiteError when it holds none or is not JSON.
ListPage read_mix_page(const Json& answer);

}  // namespace indir
