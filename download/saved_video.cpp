/*
 * Walks a folder for the first entry whose name carries the video's id, and takes the title from
 * that name and the label from the picture inside. The name is tested first, so files of other
 * videos are not opened. A file that cannot be read or is no complete MP4 is passed over and the
 * walk goes on.
 */
#include "download/saved_video.h"

#include <filesystem>
#include <system_error>

#include "base/errors.h"
#include "base/utf8.h"
#include "download/file_names.h"
#include "mp4/mp4_join.h"
#include "mp4/mp4_probe.h"

namespace indir {
namespace {

namespace fs = std::filesystem;

// The label of the picture in the file at `path`, when it is a complete MP4 with one.
std::optional<std::string> saved_label(const fs::path& path) {
  try {
    Mp4FileSource file(path);  // refuses a link
    const std::optional<PictureGrade> grade = complete_mp4_picture(file);
    if (!grade) return std::nullopt;
    return picture_label(*grade);
  } catch (const StorageError&) {
    return std::nullopt;
  }
}

}  // namespace

std::optional<SavedVideo> find_saved_video(const std::string& folder, const std::string& video_id) {
  if (!is_plain_text(folder)) return std::nullopt;
  const fs::path dir = folder.empty() ? fs::path(".") : path_from_utf8(folder);
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::optional<std::string> title =
        title_of_video_file(path_to_utf8(it->path().filename()), video_id);
    // The link test comes first because is_regular_file() follows links.
    if (!title || it->is_symlink(ec) || !it->is_regular_file(ec)) continue;
    if (std::optional<std::string> label = saved_label(it->path())) {
      return SavedVideo{*title, std::move(*label)};
    }
  }
  return std::nullopt;
}

}  // namespace indir
