#include "site/site_address.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <vector>

#include "base/errors.h"
#include "base/text.h"
#include "base/url.h"

namespace indir {
namespace {

struct Parts {
  std::string host;                        // lower case, without port or user
  std::vector<std::string_view> segments;  // path segments, empty ones left out
  std::string_view query;
};

bool is_id_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '-';
}

bool all_id_chars(std::string_view s) { return std::all_of(s.begin(), s.end(), is_id_char); }

// Splits an address with or without a scheme ("youtu.be/x" is common when
// copied from a share sheet).
Parts split(std::string_view url) {
  url = trim_blanks(url);
  url = url.substr(0, url.find('#'));
  // A scheme only counts before the path or the query: "://" may stand inside a query value.
  if (const auto scheme = url.find("://");
      scheme != std::string_view::npos && scheme < url.find_first_of("/?")) {
    url.remove_prefix(scheme + 3);
  }
  Parts parts;
  const auto query_start = url.find('?');
  if (query_start != std::string_view::npos) parts.query = url.substr(query_start + 1);
  url = url.substr(0, query_start);
  const auto path_start = url.find('/');
  std::string_view authority = url.substr(0, path_start);
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  parts.host = ascii_lower(authority.substr(0, authority.find(':')));
  std::string_view path = path_start == std::string_view::npos ? "" : url.substr(path_start);
  while (!path.empty()) {
    path.remove_prefix(1);
    const std::string_view segment = path.substr(0, path.find('/'));
    if (!segment.empty()) parts.segments.push_back(segment);
    path.remove_prefix(segment.size());
  }
  return parts;
}

bool is_short_host(const std::string &host) { return host == "youtu.be" || host == "www.youtu.be"; }

// The paths whose second segment is the video id.
bool names_video_by_path(std::string_view first) {
  static const std::string_view kPrefixes[] = {"shorts", "live", "embed", "v", "e"};
  return std::find(std::begin(kPrefixes), std::end(kPrefixes), first) != std::end(kPrefixes);
}

// The candidate video id and whether the address names one at all.
std::string_view video_candidate(const Parts &parts, bool *named) {
  *named = true;
  if (const auto v = query_parameter(parts.query, "v")) return *v;
  if (is_short_host(parts.host) && !parts.segments.empty()) return parts.segments[0];
  // "/embed/videoseries?list=" names a playlist, though it fits the id length.
  if (parts.segments.size() >= 2 && names_video_by_path(parts.segments[0]) &&
      parts.segments[1] != "videoseries") {
    return parts.segments[1];
  }
  *named = false;
  return {};
}

std::string quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

}  // namespace

bool is_video_id(std::string_view id) { return id.size() == 11 && all_id_chars(id); }

bool is_playlist_id(std::string_view id) { return id.size() >= 2 && all_id_chars(id); }

namespace {

// Both ids as found. A malformed one is left out and kept aside, so that a
// playlist address with a stray `v=` still opens its playlist and vice versa.
struct Ids {
  SiteAddress good;
  std::optional<std::string> bad_video;
  std::optional<std::string> bad_list;
};

Ids read_ids(std::string_view url) {
  const Parts parts = split(url);
  Ids ids;
  bool named = false;
  const std::string_view video = video_candidate(parts, &named);
  if (named && is_video_id(video)) ids.good.video_id = std::string(video);
  if (named && !is_video_id(video)) ids.bad_video = std::string(video);
  const auto list = query_parameter(parts.query, "list", NameMatch::kAnyCase);
  if (list && is_playlist_id(*list)) ids.good.playlist_id = std::string(*list);
  if (list && !is_playlist_id(*list)) ids.bad_list = std::string(*list);
  return ids;
}

SiteError invalid(std::string_view what, std::string_view id) {
  return SiteError("adresteki " + std::string(what) + " kimliği geçersiz: " + quoted(id));
}

}  // namespace

SiteAddress parse_site_address(std::string_view url) {
  Ids ids = read_ids(url);
  if (ids.bad_list) throw invalid("oynatma listesi", *ids.bad_list);
  if (ids.good.video_id.empty() && ids.good.playlist_id.empty()) {
    if (ids.bad_video) throw invalid("video", *ids.bad_video);
    throw SiteError("adreste bir video ya da oynatma listesi kimliği bulunamadı");
  }
  return ids.good;
}

bool names_playlist(std::string_view url) {
  return query_parameter(split(url).query, "list", NameMatch::kAnyCase).has_value();
}

std::string video_id_of(std::string_view url) {
  Ids ids = read_ids(url);
  if (!ids.good.video_id.empty()) return ids.good.video_id;
  if (ids.bad_video) throw invalid("video", *ids.bad_video);
  throw SiteError("adreste bir video kimliği bulunamadı");
}

}  // namespace indir
