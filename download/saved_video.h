#pragma once

#include <optional>
#include <string>

// A video an earlier run saved: found by its file alone, so that running a list again asks the
// site nothing for the videos already there.

namespace indir {

/// A video's file found in the folder.
struct SavedVideo {
  std::string title;  ///< as the file's name gives it
  std::string label;  ///< its picture's, as the site labels pictures ("1080p60")
};

/// The video `video_id` as saved in `folder` (relative to the working directory unless absolute):
/// a regular file, not a link, whose name ends in its "[<id>].mp4" (title_of_video_file) and
/// which is a complete MP4 by its own boxes (complete_mp4_picture). Nothing when there is none,
/// or the folder is missing or unreadable; never throws for what the folder holds.
std::optional<SavedVideo> find_saved_video(const std::string& folder, const std::string& video_id);

}  // namespace indir
