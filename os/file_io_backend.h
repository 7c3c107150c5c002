#pragma once

// What every file backend (posix/, win32/) shares, so a failure reads the same on every system.
// Portable: no system call.

#include <filesystem>
#include <string>
#include <string_view>

namespace indir {

/// Why a file could not be read or written, in terms each backend maps its own codes to.
enum class StorageProblem {
  kNoSpace,
  kNoPermission,
  kReadOnly,
  kNoFolder,
  kDeviceError,
  kTooLarge,
  kLink,      ///< a symbolic link or another reparse point stands at the name
  kNotAFile,  ///< a folder, a device or a pipe stands at the name
  kExists,    ///< a file stands where a new one was to be made
};

/// The Turkish reason for `problem`, to follow a sentence saying what could not be done.
std::string storage_problem_text(StorageProblem problem);

/// Throws StorageError "`path` `what`: `reason`", the path in UTF-8 whatever the system's own
/// encoding of paths.
[[noreturn]] void throw_storage_error(const std::filesystem::path& path, std::string_view what,
                                      std::string_view reason);

}  // namespace indir
