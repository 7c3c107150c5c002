#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

// Whether a video is saved already, by its file alone: the one rule that both the rerun report
// and the save go by, so that running a list again asks the site nothing for the videos there and
// never calls a broken file saved.

namespace indir {

/// The label of the picture in the file at `path` (as the site labels pictures, "1080p60") when
/// the file holds the video whole: a regular file, not a link, whose own boxes make a complete
/// MP4 with a picture, or, given `exact_size` (a stream saved as it comes), of exactly that many
/// bytes. Nothing otherwise. Throws StorageError when a link stands at `path`; nothing else that
/// the file holds makes it throw.
std::optional<std::string> saved_label(const std::filesystem::path& path,
                                       std::optional<std::uint64_t> exact_size = std::nullopt);

/// A video's file found in the folder.
struct SavedVideo {
  std::string title;           ///< as the file's name gives it
  std::string label;           ///< its picture's, as the site labels pictures ("1080p60")
  std::filesystem::path path;  ///< the file
  std::string tagged_title;    ///< as the file itself carries it; "" when it carries none
};

/// The names of the entries of a folder in UTF-8; none when it is missing or unreadable.
using FolderReader = std::function<std::vector<std::string>(const std::filesystem::path& folder)>;

/// The real folder, as the system lists it.
std::vector<std::string> read_folder_names(const std::filesystem::path& folder);

/// The videos saved in one folder, its names read once: a long list run again looks each video
/// up without reading the folder again.
class SavedVideos {
 public:
  /// Reads the names in `folder` (relative to the working directory unless absolute) through
  /// `read`; a folder name with control characters holds nothing.
  SavedVideos(const std::string& folder, const FolderReader& read = read_folder_names);

  /// The video `video_id` as saved there: a file whose name ends in its "[<id>].mp4"
  /// (title_of_video_file) that saved_label() calls whole. Nothing when there is none; never
  /// throws for what the folder holds.
  std::optional<SavedVideo> find(const std::string& video_id) const;

 private:
  std::filesystem::path folder_;
  std::multimap<std::string, std::string> names_by_id_;  // video id -> file name
};

/// Removes what a saving of `final_path` left beside it once it is saved: the joined sources and
/// the downloads of them and of the file itself (a run that died just after the join took its
/// name leaves them). The caller holds the video's lock. Never throws.
void remove_leftovers(const std::filesystem::path& final_path) noexcept;

/// remove_leftovers() of `final_path`, unless another run holds the video's lock now. Never
/// throws.
void remove_leftovers_unless_busy(const std::filesystem::path& final_path) noexcept;

}  // namespace indir
