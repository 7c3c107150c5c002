/*
 * Decides whether a video is already saved by opening its file and reading the MP4 inside, and
 * clears away the side files of a finished save. SavedVideos sorts the folder's names by video id
 * once, when built; find() then opens only the files of the id asked for. find() and saved_label()
 * both judge through saved_mp4(), so they agree on what counts as whole.
 */
#include "download/saved_video.h"

#include <system_error>

#include "base/errors.h"
#include "base/utf8.h"
#include "download/file_names.h"
#include "fetch/companion_files.h"
#include "mp4/mp4_join.h"
#include "mp4/mp4_probe.h"
#include "os/file_io.h"

namespace indir {

namespace fs = std::filesystem;

namespace {

// What the file at `path` tells of itself when it is whole (see saved_label()).
std::optional<SavedMp4> saved_mp4(const fs::path& path, std::optional<std::uint64_t> exact_size) {
  // Outside the try on purpose: its StorageError for a link must reach the caller, while one
  // thrown below becomes "nothing".
  if (!regular_file_size(path)) return std::nullopt;  // throws for a link
  try {
    Mp4FileSource file(path);  // refuses a link and anything but a regular file
    if (std::optional<SavedMp4> saved = read_saved_mp4(file)) return saved;
    // The size alone decides here, so the label is that of a default SavedMp4: callers must test
    // the optional, not the text.
    if (exact_size && file.size() == *exact_size) return SavedMp4{};
  } catch (const StorageError&) {
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> saved_label(const fs::path& path,
                                       std::optional<std::uint64_t> exact_size) {
  const std::optional<SavedMp4> saved = saved_mp4(path, exact_size);
  if (!saved) return std::nullopt;
  return saved->label;
}

std::vector<std::string> read_folder_names(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  // A folder that cannot be opened sets ec and gives no names; a failure midway ends the loop and
  // keeps the names read so far.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(path_to_utf8(it->path().filename()));
  }
  return names;
}

SavedVideos::SavedVideos(const std::string& folder, const FolderReader& read) {
  if (!is_plain_text(folder)) return;
  folder_ = folder.empty() ? fs::path(".") : path_from_utf8(folder);
  for (std::string& name : read(folder_)) {
    if (std::optional<std::string> id = video_id_of_file(name)) {
      // Two files may carry the same id, so both names are kept and find() chooses between them.
      names_by_id_.emplace(std::move(*id), std::move(name));
    }
  }
}

std::optional<SavedVideo> SavedVideos::find(const std::string& video_id) const {
  const auto [first, last] = names_by_id_.equal_range(video_id);
  // Names with equal ids come in the order they were read. The first whole file wins; a broken one
  // or a link is passed over for the next.
  for (auto it = first; it != last; ++it) {
    const std::optional<std::string> title = title_of_video_file(it->second, video_id);
    if (!title) continue;
    const fs::path path = folder_ / path_from_utf8(it->second);
    try {
      if (std::optional<SavedMp4> saved = saved_mp4(path, std::nullopt)) {
        return SavedVideo{*title, std::move(saved->label), path, std::move(saved->tags.title)};
      }
    } catch (const StorageError&) {
      // A link is no saved video.
    }
  }
  return std::nullopt;
}

void remove_leftovers(const fs::path& final_path) noexcept {
  for (const fs::path& source : {picture_path(final_path), sound_path(final_path)}) {
    remove_file(source);
    remove_download(source);
  }
  remove_download(final_path);
}

void remove_leftovers_unless_busy(const fs::path& final_path) noexcept {
  std::error_code ec;
  // symlink_status() looks at the link itself, so even a dangling link counts as there; a path
  // whose status cannot be read counts as absent.
  const auto there = [&ec](const fs::path& path) {
    return fs::exists(fs::symlink_status(path, ec));
  };
  if (!there(picture_path(final_path)) && !there(sound_path(final_path)) &&
      !there(part_path(final_path)) && !there(part_path(picture_path(final_path))) &&
      !there(part_path(sound_path(final_path)))) {
    return;  // nothing left over: the folder is not touched
  }
  try {
    // `hold` lives until the if statement ends, so the lock covers the whole removal.
    if (const auto hold = try_lock_file(lock_path(final_path))) remove_leftovers(final_path);
  } catch (const StorageError&) {
    // A link where the lock goes: touch nothing.
  }
}

}  // namespace indir
