#pragma once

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

/// The process's standard input and output.
std::unique_ptr<Console> make_console();

}  // namespace indir
