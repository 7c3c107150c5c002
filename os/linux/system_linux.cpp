// The program's folder on Linux: the kernel names the executable in /proc/self/exe.
#include <filesystem>
#include <system_error>

#include "base/errors.h"
#include "os/system.h"
#include "os/system_error.h"

namespace indir {

std::filesystem::path program_folder() {
  std::error_code error;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) {
    throw StorageError("programın kendi klasörü bulunamadı: " + system_error_text(error));
  }
  return exe.parent_path();
}

// The layout of a Unix prefix (/usr, /usr/local, ...): the program in bin/, its data in
// share/<name>/.
std::filesystem::path installed_data_folder(const std::filesystem::path& program_folder) {
  return (program_folder / ".." / "share" / "indir").lexically_normal();
}

}  // namespace indir
