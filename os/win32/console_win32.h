#pragma once

// The Windows console backend, reachable on any pair of handles so that its pipe side can be
// tested; the program uses make_console().

#include <windows.h>

#include <memory>

#include "os/console.h"

namespace indir {

/// A console reading `input` and writing `output`, neither owned: through the console's wide
/// calls where a handle is a console, byte for byte where it is a pipe or a file.
std::unique_ptr<Console> make_console_on(HANDLE input, HANDLE output);

}  // namespace indir
