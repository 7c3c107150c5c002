// The program's folder on Windows, from the path the module was loaded from.
#include <windows.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "base/errors.h"
#include "os/system.h"
#include "os/system_error.h"

namespace indir {

std::filesystem::path program_folder() {
  // Paths may exceed MAX_PATH; the buffer grows until the whole name fits.
  std::wstring name(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
    if (length == 0) {
      const std::error_code error(static_cast<int>(GetLastError()), std::system_category());
      throw StorageError("programın kendi klasörü bulunamadı: " + system_error_text(error));
    }
    if (length < name.size()) {
      name.resize(length);
      return std::filesystem::path(name).parent_path();
    }
    name.resize(name.size() * 2);
  }
}

// What the zip holds sits beside indir.exe.
std::filesystem::path installed_data_folder(const std::filesystem::path& program_folder) {
  return program_folder;
}

}  // namespace indir
