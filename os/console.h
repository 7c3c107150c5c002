#pragma once

// The text console the dialogue talks through: standard input and output, UTF-8 both ways.
// One object for the process, used from its one thread. Writing blocks until the text is handed
// to the system; reading blocks until a whole line has been typed, and throws InputClosed when
// input ends. Backends: posix/console_stdio.cpp, win32/console_win32.cpp.

#include <memory>
#include <string>
#include <string_view>

namespace indir {

/// The text console. Text is UTF-8 both ways.
class Console {
 public:
  virtual ~Console() = default;

  /// Writes `text` as it is and flushes it.
  virtual void write(std::string_view text) = 0;

  /// Reads one line and returns it without its LF or CR LF. Bytes that are not
  /// valid UTF-8 come back as U+FFFD. Throws InputClosed at the end of input.
  virtual std::string read_line() = 0;
};

/// Writes `text` followed by one line break.
void print_line(Console& console, std::string_view text);

/// Writes `text` (UTF-8) to the standard error stream as it is, so that a console shows its
/// letters right on every system. For the few lines the program says outside the dialogue.
void write_error(std::string_view text);

/// The process's standard input and output.
std::unique_ptr<Console> make_console();

}  // namespace indir
