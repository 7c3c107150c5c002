#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "fetch/part_format.h"

namespace indir {

/// The longest file name, in UTF-8 bytes, that the program writes.
inline constexpr std::size_t kMaxFileNameBytes = 255;

/// The name a video is saved under: its title made safe on Windows and Linux,
/// then " [<video_id>].mp4". `title` may be any bytes (ill-formed UTF-8 is
/// replaced); the result is well-formed UTF-8 that, with kLongestCompanionSuffix
/// added,
/// stays within kMaxFileNameBytes.
std::string video_file_name(std::string_view title, std::string_view video_id);

}  // namespace indir
