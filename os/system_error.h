#pragma once

// What the system says went wrong with a file or folder, in Turkish: the system's own messages
// are English. One table per backend maps its codes (errno on POSIX systems, GetLastError() on
// Windows) to the same few Turkish reasons, so a failure reads the same on every system.
// Backends: posix/system_error_posix.cpp, win32/system_error_win32.cpp.

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "base/errors.h"

namespace indir {

/// Turkish reason for the failure `code` reports, to follow a sentence saying what could not be
/// done. Takes the system's own codes (system category) and C library ones (generic category);
/// a code without a text of its own gets a general one with its number, never the system's words.
std::string system_error_text(const std::error_code& code);

/// StorageError "`name` `what`: reason", `name` shortened and cleaned for the message.
StorageError storage_error(std::string_view name, std::string_view what,
                           const std::error_code& code);

/// The StorageError to tell the user instead of `error`, whose own text is English.
StorageError storage_error(const std::filesystem::filesystem_error& error);

}  // namespace indir
