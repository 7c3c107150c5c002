#include "os/file_io.h"

#include <string>

#include "base/errors.h"
#include "base/utf8.h"
#include "os/file_io_backend.h"

namespace indir {

std::string storage_problem_text(StorageProblem problem) {
  switch (problem) {
    case StorageProblem::kNoSpace:
      return "diskte yer kalmadı";
    case StorageProblem::kNoPermission:
      return "izin yok";
    case StorageProblem::kReadOnly:
      return "disk yalnızca okunabilir";
    case StorageProblem::kNoFolder:
      return "klasör bulunamadı";
    case StorageProblem::kDeviceError:
      return "disk okunurken ya da yazılırken bir aygıt hatası oldu";
    case StorageProblem::kTooLarge:
      return "dosya bu disk için fazla büyük";
    case StorageProblem::kLink:
      return "bu adda bir bağlantı (kısayol) var; güvenlik için ona dokunulmadı";
    case StorageProblem::kNotAFile:
      return "bu adda dosya olmayan bir şey (klasör ya da aygıt) var";
    case StorageProblem::kExists:
      return "bu adda bir dosya zaten var";
  }
  return "bilinmeyen bir disk sorunu";
}

void throw_storage_error(const std::filesystem::path& path, std::string_view what,
                         std::string_view reason) {
  throw StorageError(path_to_utf8(path) + " " + std::string(what) + ": " + std::string(reason));
}

namespace {

void write_and_rename(const std::filesystem::path& path, std::string_view content, bool durable) {
  std::filesystem::path temporary = path;
  temporary += ".tmp";
  // Only this program writes there: a stale one is its own, left by a crash.
  remove_file(temporary);
  try {
    auto file = create_new_file(temporary);
    file->write_at(0, content.data(), content.size());
    if (durable) file->sync();
    file.reset();
    rename_file(temporary, path, durable);
  } catch (...) {
    remove_file(temporary);
    throw;
  }
}

}  // namespace

void replace_file_durably(const std::filesystem::path& path, std::string_view content) {
  write_and_rename(path, content, true);
}

void replace_file(const std::filesystem::path& path, std::string_view content) {
  write_and_rename(path, content, false);
}

}  // namespace indir
