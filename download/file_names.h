#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "fetch/companion_files.h"

namespace indir {

/// The longest file name, in UTF-8 bytes, that the program writes.
inline constexpr std::size_t kMaxFileNameBytes = 255;

/// The name a video is saved under: its title made safe on Windows and Linux,
/// then " [<video_id>].mp4". `title` may be any bytes (ill-formed UTF-8 is
/// replaced); the result is well-formed UTF-8 that, with kLongestCompanionSuffix
/// more, stays within kMaxFileNameBytes, with no separator, NUL or control character.
/// Throws SiteError when `video_id` is not 11 of A-Z a-z 0-9 _ -.
std::string video_file_name(std::string_view title, std::string_view video_id);

/// The title part of `file_name` when it is the name of `video_id`'s file, as video_file_name()
/// gives it or as the user renamed it keeping its end ("[<video_id>].mp4"); nothing otherwise.
std::optional<std::string> title_of_video_file(std::string_view file_name,
                                               std::string_view video_id);

/// The video id that `file_name` ends in ("[<video_id>].mp4"), when it does.
std::optional<std::string> video_id_of_file(std::string_view file_name);

}  // namespace indir
