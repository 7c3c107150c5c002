#pragma once

#include <string>
#include <string_view>

namespace indir {

/// The ids an address names. Either may be empty; the host is not checked
/// (the address check does that) because only the ids are ever used.
struct SiteAddress {
  std::string video_id;     ///< 11 characters of [A-Za-z0-9_-], or ""
  std::string playlist_id;  ///< the `list` parameter (any case), or ""
};

/// The ids in `url` as the user typed it. A malformed video id is left out
/// when a playlist id is there. Throws SiteError when the `list` value is
/// malformed, or when no usable id remains.
SiteAddress parse_site_address(std::string_view url);

/// True when `url` carries a `list` query parameter, its name in any case of its letters: such an
/// address opens as a playlist, whatever else it names. Another parameter whose name merely ends
/// in "list" (`playlist=`) does not count.
bool names_playlist(std::string_view url);

/// The video id of `url`, whatever else it names. Throws SiteError when it
/// names none or a malformed one.
std::string video_id_of(std::string_view url);

/// True for an id of 11 characters of [A-Za-z0-9_-].
bool is_video_id(std::string_view id);

/// True for an id of at least 2 characters of [A-Za-z0-9_-].
bool is_playlist_id(std::string_view id);

}  // namespace indir
