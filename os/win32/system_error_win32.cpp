// Turkish reasons for Windows' own codes (GetLastError()) and for the C library's errno values,
// which some standard library calls report instead.
#include <windows.h>

#include <string>
#include <system_error>

#include "os/file_io_backend.h"
#include "os/system_error.h"

namespace indir {
namespace {

struct WindowsProblem {
  DWORD code;
  StorageProblem problem;
};

// Several codes may share one problem: ERROR_FILE_EXISTS and ERROR_ALREADY_EXISTS both read as
// kExists. A code that is not listed gets the unknown-error text with its number.
constexpr WindowsProblem kWindowsProblems[] = {
    {ERROR_FILE_NOT_FOUND, StorageProblem::kNotFound},
    {ERROR_PATH_NOT_FOUND, StorageProblem::kNoFolder},
    {ERROR_INVALID_DRIVE, StorageProblem::kNoFolder},
    {ERROR_ACCESS_DENIED, StorageProblem::kNoPermission},
    {ERROR_FILE_EXISTS, StorageProblem::kExists},
    {ERROR_ALREADY_EXISTS, StorageProblem::kExists},
    {ERROR_DISK_FULL, StorageProblem::kNoSpace},
    {ERROR_HANDLE_DISK_FULL, StorageProblem::kNoSpace},
    {ERROR_FILENAME_EXCED_RANGE, StorageProblem::kNameTooLong},
    {ERROR_INVALID_NAME, StorageProblem::kInvalidName},
    {ERROR_DIRECTORY, StorageProblem::kNotAFolder},
    {ERROR_SHARING_VIOLATION, StorageProblem::kInUse},
    {ERROR_LOCK_VIOLATION, StorageProblem::kInUse},
    {ERROR_WRITE_PROTECT, StorageProblem::kReadOnly},
    {ERROR_NOT_READY, StorageProblem::kNotReady},
    {ERROR_DIR_NOT_EMPTY, StorageProblem::kFolderNotEmpty},
    {ERROR_NOT_SAME_DEVICE, StorageProblem::kCrossDevice},
    {ERROR_TOO_MANY_OPEN_FILES, StorageProblem::kTooManyOpen},
    {ERROR_NOT_ENOUGH_MEMORY, StorageProblem::kNoMemory},
    {ERROR_OUTOFMEMORY, StorageProblem::kNoMemory},
    {ERROR_INVALID_PARAMETER, StorageProblem::kInvalid},
    {ERROR_CRC, StorageProblem::kDeviceError},
    {ERROR_IO_DEVICE, StorageProblem::kDeviceError},
    {ERROR_GEN_FAILURE, StorageProblem::kDeviceError},
    {ERROR_FILE_TOO_LARGE, StorageProblem::kTooLarge},
};

}  // namespace

// The category decides how the number is read, since the two sets overlap: 17 is EEXIST as an
// errno value but ERROR_NOT_SAME_DEVICE as a Windows code. Looking it up without the category
// would give a wrong reason.
std::string system_error_text(const std::error_code& code) {
  if (code.category() == std::generic_category()) {
    // An errno value without a known problem falls through to the unknown-error text; it is not
    // tried against the Windows table.
    if (const auto problem = errno_problem(code.value())) return storage_problem_text(*problem);
  } else if (code.category() == std::system_category()) {
    for (const WindowsProblem& entry : kWindowsProblems) {
      // error_code keeps the value as int; the cast restores the unsigned code that GetLastError()
      // gave.
      if (entry.code == static_cast<DWORD>(code.value()))
        return storage_problem_text(entry.problem);
    }
  }
  // Reached by unlisted numbers and by any other category, so the caller gets a text in every
  // case.
  return unknown_error_text(code.value());
}

}  // namespace indir
