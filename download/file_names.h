#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace indir {

/// The longest file name, in UTF-8 bytes, that the program writes.
inline constexpr std::size_t kMaxFileNameBytes = 255;

/// Added to a video's name while it downloads.
inline constexpr std::string_view kPartSuffix = ".part";

/// The longest name written beside a downloading video: the resume record's
/// temporary. Video names leave room for it.
inline constexpr std::string_view kLongestCompanionSuffix = ".part.ranges.tmp";

/// The name a video is saved under: its title made safe on Windows and Linux,
/// then " [<video_id>].mp4". `title` may be any bytes (ill-formed UTF-8 is
/// replaced); the result is well-formed UTF-8 that, with kLongestCompanionSuffix
/// added,
/// stays within kMaxFileNameBytes.
std::string video_file_name(std::string_view title, std::string_view video_id);

}  // namespace indir
