// Turkish reasons for errno values: on these systems the system's own codes are errno values.
#include <cerrno>
#include <string>
#include <system_error>

#include "os/file_io_backend.h"
#include "os/system_error.h"

namespace indir {

std::string system_error_text(const std::error_code& code) {
  const bool is_errno =
      code.category() == std::system_category() || code.category() == std::generic_category();
  if (!is_errno) return unknown_error_text(code.value());
  // Over quota reads as a full disk to the user; standard C++ has no name for it.
  if (code.value() == EDQUOT) return storage_problem_text(StorageProblem::kNoSpace);
  if (const auto problem = errno_problem(code.value())) return storage_problem_text(*problem);
  return unknown_error_text(code.value());
}

}  // namespace indir
