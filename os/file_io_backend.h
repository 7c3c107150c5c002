#pragma once

// What every file backend (posix/, win32/) shares, so a failure reads the same on every system.
// Portable: no system call.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "os/file_io.h"

namespace indir {

/// Why a file could not be read or written, in terms each backend maps its own codes to.
enum class StorageProblem {
  kNotFound,
  kNoFolder,
  kNoPermission,
  kExists,
  kNotAFolder,
  kIsAFolder,
  kNameTooLong,
  kInvalidName,
  kNoSpace,
  kReadOnly,
  kTooManyLinks,
  kInUse,
  kCrossDevice,
  kDeviceError,
  kTooManyOpen,
  kInvalid,
  kNoMemory,
  kTooLarge,
  kNotReady,
  kFolderNotEmpty,
  kLink,      ///< a symbolic link or another reparse point stands at the name
  kNotAFile,  ///< a folder, a device or a pipe stands at the name
};

/// The Turkish reason for `problem`, to follow a sentence saying what could not be done.
std::string storage_problem_text(StorageProblem problem);

/// The problem the C library's errno `value` stands for, where standard C++ names it.
std::optional<StorageProblem> errno_problem(int value);

/// The Turkish reason for a code no table knows: a general text with the number.
std::string unknown_error_text(long code);

/// copy_range() through a buffer of this program's memory: what every backend falls back on.
void copy_through_buffer(ReadableFile& from, std::uint64_t from_offset, RandomAccessFile& to,
                         std::uint64_t to_offset, std::uint64_t size);

/// Throws StorageError "`path` `what`: `reason`", the path in UTF-8 whatever the system's own
/// encoding of paths, shortened and cleaned for the message.
[[noreturn]] void throw_storage_error(const std::filesystem::path& path, std::string_view what,
                                      std::string_view reason);

}  // namespace indir
