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
  }
  return "bilinmeyen bir disk sorunu";
}

void throw_storage_error(const std::filesystem::path& path, std::string_view what,
                         std::string_view reason) {
  throw StorageError(path_to_utf8(path) + " " + std::string(what) + ": " + std::string(reason));
}

}  // namespace indir
