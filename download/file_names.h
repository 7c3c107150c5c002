#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

#include "fetch/part_format.h"

namespace indir {

/// The longest file name, in UTF-8 bytes, that the program writes.
inline constexpr std::size_t kMaxFileNameBytes = 255;

/// Beside a video saved from a picture stream and a sound stream, joined: each source while it
/// downloads (NAME.picture.part, with the engine's companions) and once complete (NAME.picture).
inline constexpr std::string_view kPictureSuffix = ".picture";
inline constexpr std::string_view kSoundSuffix = ".sound";

/// The longest name written beside a saved video: a source's record, next version. Video names
/// leave room for it.
inline constexpr std::size_t kLongestBesideSuffixBytes =
    std::max(kPictureSuffix.size(), kSoundSuffix.size()) + kLongestCompanionSuffix.size();

/// The name a video is saved under: its title made safe on Windows and Linux,
/// then " [<video_id>].mp4". `title` may be any bytes (ill-formed UTF-8 is
/// replaced); the result is well-formed UTF-8 that, with kLongestBesideSuffixBytes
/// more, stays within kMaxFileNameBytes, with no separator, NUL or control character.
/// Throws SiteError when `video_id` is not 11 of A-Z a-z 0-9 _ -.
std::string video_file_name(std::string_view title, std::string_view video_id);

}  // namespace indir
