#include "site/site_json.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "base/errors.h"
#include "base/text.h"
#include "base/url.h"
#include "base/utf8.h"
#include "site/site_address.h"

namespace indir {
namespace {

// Keys whose subtrees hold no list entries but may hold unrelated ones
// (suggestions in a sidebar, the header's own lockups).
bool is_outside_list(std::string_view key) {
  static constexpr std::string_view kKeys[] = {"header",   "sidebar",     "secondaryContents",
                                               "metadata", "microformat", "frameworkUpdates"};
  return std::find(std::begin(kKeys), std::end(kKeys), key) != std::end(kKeys);
}

// Unavailable entries are listed too: the count the playlist states includes them.
// An id that is no video id would end up in requests and file names: such an entry is left
// out as if unavailable.
void add_entry(ListPage& page, std::string id, std::string title, bool playable = true) {
  if (!is_video_id(id)) return;
  page.listed_ids.push_back(id);
  if (!playable) return;
  page.entries.push_back({std::move(id), std::move(title)});
}

// A deleted or private entry says so in fields, whatever language its title is in: isPlayable
// false, or a text of why it does not play.
void add_video_renderer(ListPage& page, const Json& renderer) {
  const Json* playable = find_path(renderer, {"isPlayable"});
  const bool refused = (playable != nullptr && playable->is_boolean() && !playable->get<bool>()) ||
                       find_path(renderer, {"unplayableText"}) != nullptr;
  add_entry(page, find_string(renderer, {"videoId"}), text_of(find_path(renderer, {"title"})),
            !refused);
}

void add_lockup(ListPage& page, const Json& lockup) {
  if (find_string(lockup, {"contentType"}) != "LOCKUP_CONTENT_TYPE_VIDEO") return;
  add_entry(page, find_string(lockup, {"contentId"}),
            text_of(find_path(lockup, {"metadata", "lockupMetadataViewModel", "title"})));
}

// The first continuationCommand.token anywhere below `node` (at `depth`) that is fit to be sent
// back: the site has moved it deeper twice, so its exact place is not relied on.
std::string find_token(const Json& node, int depth) {
  if (depth > kMaxJsonDepth) throw too_deep();
  if (node.is_object()) {
    std::string token = find_string(node, {"continuationCommand", "token"});
    if (is_printable_ascii(token, kMaxTokenBytes)) return token;
  }
  if (!node.is_structured()) return "";
  for (const auto& child : node) {
    if (auto token = find_token(child, depth + 1); !token.empty()) return token;
  }
  return "";
}

// Gathers list entries and the first next-page token below `node` (at `depth`), in
// document order, whatever wrappers the site puts around them.
void collect_entries(const Json& node, ListPage& page, int depth = 0) {
  if (depth > kMaxJsonDepth) throw too_deep();
  if (node.is_array()) {
    for (const auto& child : node) collect_entries(child, page, depth + 1);
    return;
  }
  if (!node.is_object()) return;
  for (const auto& [key, value] : node.items()) {
    if (key == "playlistVideoRenderer") {
      add_video_renderer(page, value);
    } else if (key == "lockupViewModel") {
      add_lockup(page, value);
    } else if (key == "continuationItemRenderer" || key == "continuationItemViewModel") {
      if (page.continuation.empty()) page.continuation = find_token(value, depth + 1);
    } else if (!is_outside_list(key)) {
      collect_entries(value, page, depth + 1);
    }
  }
}

// Counts what the parser builds and stops building past the limits; the parse then goes on to
// the end of the body without keeping anything, and the caller throws.
class AnswerLimits {
 public:
  bool keep(int depth, Json::parse_event_t event) {
    if (event == Json::parse_event_t::key || event == Json::parse_event_t::object_end ||
        event == Json::parse_event_t::array_end) {
      return !exceeded();
    }
    const bool opens = event != Json::parse_event_t::value;  // an object or array
    too_deep_ = too_deep_ || (opens && depth >= kMaxJsonDepth);
    too_many_ = too_many_ || ++values_ > kMaxJsonValues;
    return !exceeded();
  }

  void check() const {
    if (too_deep_) throw too_deep();
    if (too_many_) throw SiteError("sitenin cevabı okunamayacak kadar büyük");
  }

 private:
  bool exceeded() const { return too_deep_ || too_many_; }

  bool too_deep_ = false;
  bool too_many_ = false;
  std::size_t values_ = 0;
};

// The text of the first alert of type ERROR, else of any alert when `any`.
std::string alert_text(const Json& answer, bool any) {
  const Json* alerts = find_path(answer, {"alerts"});
  if (alerts == nullptr || !alerts->is_array()) return "";
  for (const auto& alert : *alerts) {
    for (const char* kind : {"alertRenderer", "alertWithButtonRenderer"}) {
      const Json* renderer = find_path(alert, {kind});
      if (renderer == nullptr) continue;
      if (any || find_string(*renderer, {"type"}) == "ERROR") {
        return text_of(find_path(*renderer, {"text"}));
      }
    }
  }
  return "";
}

std::string playlist_title(const Json& answer) {
  for (const Json* node :
       {find_path(answer, {"metadata", "playlistMetadataRenderer", "title"}),
        find_path(answer, {"header", "pageHeaderRenderer", "pageTitle"}),
        find_path(answer, {"header", "playlistHeaderRenderer", "title"}),
        find_path(answer, {"microformat", "microformatDataRenderer", "title"})}) {
    if (std::string title = text_of(node); !title.empty()) return title;
  }
  return "";
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_ascii_alnum(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// A character that would make a number starting after it part of something else: "v2",
// "1.5", "-3".
bool is_number_part(char c) { return is_ascii_alnum(c) || c == '.' || c == ',' || c == '-'; }

// The digits of the number that starts `text` without its group separators, and its length.
// Groups after the first are of three digits, all split by one kind of separator ('.' in
// Turkish, ',' in English); anything else ("1.5", "12,34") is no count.
std::optional<std::pair<std::string, std::size_t>> number_at(std::string_view text) {
  std::size_t end = 0;
  while (end < text.size() && is_digit(text[end])) ++end;
  std::string digits(text.substr(0, end));
  const char separator = end < text.size() ? text[end] : '\0';
  if (separator != '.' && separator != ',') return std::pair{digits, end};
  if (end > 3) return std::nullopt;
  while (end < text.size() && text[end] == separator) {
    std::size_t group = end + 1;
    while (group < text.size() && is_digit(text[group])) ++group;
    if (group - end - 1 != 3) return std::nullopt;
    digits += text.substr(end + 1, 3);
    end = group;
  }
  return std::pair{digits, end};
}

// The length of the blanks that start `text`: spaces and the no-break spaces the site may put
// between a number and its unit.
std::size_t blanks_at(std::string_view text) {
  static constexpr std::string_view kBlanks[] = {" ", "\xC2\xA0", "\xE2\x80\xAF"};
  std::size_t at = 0;
  for (bool found = true; found;) {
    found = false;
    for (std::string_view blank : kBlanks) {
      if (!text.substr(at).starts_with(blank)) continue;
      at += blank.size();
      found = true;
    }
  }
  return at;
}

// True when `text` starts with the word for videos, as a whole word.
bool starts_with_videos(std::string_view text) {
  const std::string lower = ascii_lower(text.substr(0, 6));
  for (std::string_view word : {std::string_view("videos"), std::string_view("video")}) {
    if (lower.starts_with(word) &&
        (text.size() == word.size() || !is_ascii_alnum(text[word.size()]))) {
      return true;
    }
  }
  return false;
}

// Where the first page states the list's count: the older header, the older sidebar, or one of
// the parts of the newer header's metadata rows.
std::optional<std::size_t> stated_count(const Json& answer) {
  for (const Json* node : {find_path(answer, {"header", "playlistHeaderRenderer", "numVideosText"}),
                           find_path(answer, {"sidebar", "playlistSidebarRenderer", "items", 0,
                                              "playlistSidebarPrimaryInfoRenderer", "stats", 0})}) {
    if (auto count = read_video_count(text_of(node))) return count;
  }
  const Json* rows =
      find_path(answer, {"header", "pageHeaderRenderer", "content", "pageHeaderViewModel",
                         "metadata", "contentMetadataViewModel", "metadataRows"});
  if (rows == nullptr || !rows->is_array()) return std::nullopt;
  for (const auto& row : *rows) {
    const Json* parts = find_path(row, {"metadataParts"});
    if (parts == nullptr || !parts->is_array()) continue;
    for (const auto& part : *parts) {
      if (auto count = read_video_count(text_of(find_path(part, {"text"})))) return count;
    }
  }
  return std::nullopt;
}

std::string extension_of(std::string_view mime_type) {
  const auto slash = mime_type.find('/');
  if (slash == std::string_view::npos) return "";
  mime_type.remove_prefix(slash + 1);
  return std::string(trim_blanks(mime_type.substr(0, mime_type.find(';'))));
}

// "video/mp4" of `video/mp4; codecs="avc1.42001E, mp4a.40.2"`.
std::string media_type_of(std::string_view mime_type) {
  return std::string(trim_blanks(mime_type.substr(0, mime_type.find(';'))));
}

// `avc1.42001E, mp4a.40.2` of the same, quotes dropped; "" when the site names none.
std::string codecs_of(std::string_view mime_type) {
  const auto at = mime_type.find("codecs=");
  if (at == std::string_view::npos) return "";
  std::string_view codecs = trim_blanks(mime_type.substr(at + 7));
  if (codecs.starts_with('"')) codecs = codecs.substr(1, codecs.find('"', 1) - 1);
  return std::string(codecs);
}

int int_of(const Json& entry, const char* key) {
  const Json* value = find_path(entry, {key});
  return value != nullptr && value->is_number_integer() ? value->get<int>() : 0;
}

// A format we can fetch, or nothing for entries without a plain address.
std::optional<SiteFormat> read_format(const Json& entry, bool progressive) {
  const Json* itag = find_path(entry, {"itag"});
  SiteFormat format;
  format.url = find_string(entry, {"url"});
  if (itag == nullptr || !itag->is_number_integer() || format.url.empty()) return std::nullopt;
  format.itag = itag->get<int>();
  const std::string mime_type = find_string(entry, {"mimeType"});
  format.extension = extension_of(mime_type);
  format.media_type = media_type_of(mime_type);
  format.codecs = codecs_of(mime_type);
  format.progressive = progressive;
  format.resolution = find_string(entry, {"qualityLabel"});
  format.width = int_of(entry, "width");
  format.height = int_of(entry, "height");
  format.fps = int_of(entry, "fps");
  format.content_length = parse_count(find_string(entry, {"contentLength"}));
  if (!format.content_length)
    format.content_length = parse_count(url_parameter(format.url, "clen"));
  // No video is empty: a zero is a missing size, to be learned from the media server.
  if (format.content_length == 0u) format.content_length.reset();
  return format;
}

void read_formats(const Json& answer, const char* list, bool progressive,
                  std::vector<SiteFormat>& out) {
  const Json* formats = find_path(answer, {"streamingData", list});
  if (formats == nullptr || !formats->is_array()) return;
  for (const auto& entry : *formats) {
    if (auto format = read_format(entry, progressive)) out.push_back(std::move(*format));
  }
}

std::string player_reason(const Json& status) {
  std::string reason = find_string(status, {"reason"});
  if (reason.empty()) reason = find_string(status, {"messages", 0});
  const Json* screen = find_path(status, {"errorScreen", "playerErrorMessageRenderer"});
  if (screen == nullptr) return reason;
  if (reason.empty()) reason = text_of(find_path(*screen, {"reason"}));
  const std::string subreason = text_of(find_path(*screen, {"subreason"}));
  if (subreason.empty() || subreason == reason) return reason;
  return reason.empty() ? subreason : reason + " - " + subreason;
}

bool is_true(const Json& root, std::initializer_list<JsonStep> path) {
  const Json* flag = find_path(root, path);
  return flag != nullptr && flag->is_boolean() && flag->get<bool>();
}

}  // namespace

const Json* find_path(const Json& root, std::initializer_list<JsonStep> path) {
  const Json* node = &root;
  for (const JsonStep& step : path) {
    if (step.is_index) {
      if (!node->is_array() || step.index >= node->size()) return nullptr;
      node = &(*node)[step.index];
    } else {
      if (!node->is_object()) return nullptr;
      const auto found = node->find(step.key);
      if (found == node->end()) return nullptr;
      node = &*found;
    }
  }
  return node;
}

std::string find_string(const Json& root, std::initializer_list<JsonStep> path) {
  const Json* node = find_path(root, path);
  return node != nullptr && node->is_string() ? node->get<std::string>() : "";
}

std::string text_of(const Json* node) {
  if (node == nullptr) return "";
  if (node->is_string()) return node->get<std::string>();
  if (std::string simple = find_string(*node, {"simpleText"}); !simple.empty()) return simple;
  if (std::string content = find_string(*node, {"content"}); !content.empty()) return content;
  const Json* runs = find_path(*node, {"runs"});
  std::string text;
  if (runs != nullptr && runs->is_array()) {
    for (const auto& run : *runs) text += find_string(run, {"text"});
  }
  return text;
}

Json parse_answer(std::string_view body) {
  AnswerLimits limits;
  Json parsed = Json::parse(
      body,
      [&limits](int depth, Json::parse_event_t event, Json&) { return limits.keep(depth, event); },
      false);
  limits.check();
  return parsed.is_discarded() ? Json() : parsed;
}

SiteError too_deep() { return SiteError("sitenin cevabı okunamayacak kadar iç içe"); }

std::string read_visitor(const Json& answer) {
  std::string visitor = find_string(answer, {"responseContext", "visitorData"});
  return is_printable_ascii(visitor, kMaxVisitorBytes) ? visitor : "";
}

Json parse_json(std::string_view body) {
  Json parsed = Json::parse(body, nullptr, false);
  if (parsed.is_discarded()) throw SiteError("sitenin cevabı okunamadı (JSON değil)");
  return parsed;
}

PlayerAnswer read_player(const Json& answer) {
  if (answer.is_null()) throw SiteError(std::string(kUnreadableAnswer));
  const Json* status = find_path(answer, {"playabilityStatus"});
  PlayerAnswer player;
  if (status != nullptr) player.status = find_string(*status, {"status"});
  if (player.status.empty())
    throw SiteError("sitenin cevabında videonun oynatılabilirlik durumu yok");
  player.reason = player_reason(*status);
  player.title = find_string(answer, {"videoDetails", "title"});
  player.author = find_string(answer, {"videoDetails", "author"});
  player.live = is_true(answer, {"videoDetails", "isLive"}) ||
                is_true(answer, {"videoDetails", "isUpcoming"});
  read_formats(answer, "formats", true, player.formats);
  read_formats(answer, "adaptiveFormats", false, player.formats);
  return player;
}

std::string quote_site(std::string_view reason) {
  if (reason.empty()) return "";
  return " (sitenin dediği: \"" + printable_text(reason) + "\")";
}

ApiError read_api_error(const Json& answer) {
  return {find_string(answer, {"error", "status"}), find_string(answer, {"error", "message"})};
}

std::optional<std::size_t> read_video_count(std::string_view text) {
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (!is_digit(text[at]) || (at > 0 && is_number_part(text[at - 1]))) continue;
    const auto number = number_at(text.substr(at));
    if (!number) continue;
    const std::string_view rest = text.substr(at + number->second);
    const std::size_t blanks = blanks_at(rest);
    if (blanks == 0 || !starts_with_videos(rest.substr(blanks))) continue;
    const auto count = parse_count(number->first);
    if (!count) return std::nullopt;
    return static_cast<std::size_t>(*count);
  }
  return std::nullopt;
}

ListPage read_playlist_page(const Json& answer) {
  if (answer.is_null()) throw SiteError(std::string(kUnreadableAnswer));
  if (std::string error = alert_text(answer, false); !error.empty()) {
    throw SiteError("oynatma listesi açılamadı" + quote_site(error));
  }
  const Json* contents = find_path(answer, {"contents"});
  if (contents == nullptr) {
    const std::string alert = alert_text(answer, true);
    if (!alert.empty()) throw SiteError("oynatma listesi açılamadı" + quote_site(alert));
    throw SiteError("sitenin cevabında oynatma listesi yok");
  }
  ListPage page;
  page.title = playlist_title(answer);
  page.stated = stated_count(answer);
  collect_entries(*contents, page);
  return page;
}

ListPage read_playlist_continuation(const Json& answer) {
  ListPage page;
  const Json* actions = find_path(answer, {"onResponseReceivedActions"});
  if (actions == nullptr || !actions->is_array()) return page;
  for (const auto& action : *actions) {
    for (const char* kind : {"appendContinuationItemsAction", "reloadContinuationItemsCommand"}) {
      if (const Json* items = find_path(action, {kind, "continuationItems"})) {
        collect_entries(*items, page);
      }
    }
  }
  return page;
}

ListPage read_mix_page(const Json& answer) {
  if (answer.is_null()) throw SiteError(std::string(kUnreadableAnswer));
  const Json* mix =
      find_path(answer, {"contents", "twoColumnWatchNextResults", "playlist", "playlist"});
  if (mix == nullptr) throw SiteError("sitenin cevabında karışık liste yok");
  ListPage page;
  page.title = text_of(find_path(*mix, {"title"}));
  const Json* contents = find_path(*mix, {"contents"});
  if (contents == nullptr || !contents->is_array()) return page;
  for (const auto& item : *contents) {
    const Json* entry = find_path(item, {"playlistPanelVideoRenderer"});
    if (entry == nullptr) continue;
    add_entry(page, find_string(*entry, {"videoId"}), text_of(find_path(*entry, {"title"})));
  }
  return page;
}

}  // namespace indir
