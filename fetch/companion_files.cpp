/*
 * Builds each side file's name by appending suffixes to the name it hangs on, and removes such
 * files through the FileStorage given.
 */
#include "fetch/companion_files.h"

#include <algorithm>

#include "base/utf8.h"
#include "os/file_io.h"

namespace indir {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPartSuffix = ".part";
constexpr std::string_view kRecordSuffix = ".ranges";
constexpr std::string_view kSpareSuffix = ".tmp";
constexpr std::string_view kLockSuffix = ".lock";
constexpr std::string_view kPictureSuffix = ".picture";
constexpr std::string_view kSoundSuffix = ".sound";

// Compares lengths only: 8 + 5 + max(7 + 4, 5) = 24. A longer suffix stops the build until the
// constant that video names leave room for is updated.
static_assert(kLongestCompanionSuffix.size() ==
              std::max(kPictureSuffix.size(), kSoundSuffix.size()) + kPartSuffix.size() +
                  std::max(kRecordSuffix.size() + kSpareSuffix.size(), kLockSuffix.size()));

fs::path with_suffix(fs::path path, std::string_view suffix) {
  // Appends to the file name itself, where `/` would name an entry inside it, so the result stays
  // in the same folder.
  path += path_from_utf8(suffix);
  return path;
}

}  // namespace

fs::path part_path(const fs::path& final_path) { return with_suffix(final_path, kPartSuffix); }

// Takes the part file's path, not the video's: the suffix goes after ".part".
fs::path record_path(const fs::path& part_path) { return with_suffix(part_path, kRecordSuffix); }

fs::path record_spare_path(const fs::path& part_path) {
  return with_suffix(record_path(part_path), kSpareSuffix);
}

fs::path lock_path(const fs::path& final_path) {
  return with_suffix(part_path(final_path), kLockSuffix);
}

fs::path picture_path(const fs::path& final_path) {
  return with_suffix(final_path, kPictureSuffix);
}

fs::path sound_path(const fs::path& final_path) { return with_suffix(final_path, kSoundSuffix); }

void remove_record(const fs::path& part_path, FileStorage& storage) noexcept {
  storage.remove_file(record_path(part_path));
  storage.remove_file(record_spare_path(part_path));
}

void remove_download(const fs::path& path, FileStorage& storage) noexcept {
  // A whole file at `path` itself is left alone; only its download goes.
  const fs::path part = part_path(path);
  storage.remove_file(part);
  remove_record(part, storage);
}

}  // namespace indir
