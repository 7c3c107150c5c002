#pragma once

// Where the running program lives, so that what was installed with it can be found whatever the
// working directory. Backends: linux/system_linux.cpp, win32/system_win32.cpp.

#include <filesystem>

namespace indir {

/// The absolute folder that holds the running program's executable. Throws StorageError when
/// the system cannot tell.
std::filesystem::path program_folder();

/// The folder of the files installed with the program, derived from `program_folder`: beside
/// the .exe on Windows, `<bin>/../share/indir` for an installation under a Unix prefix.
std::filesystem::path installed_data_folder(const std::filesystem::path& program_folder);

}  // namespace indir
