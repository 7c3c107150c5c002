// The console on Windows. A real console gets and gives UTF-16 through the wide console calls,
// which show every character whatever the code page; the C library's streams would garble
// non-ASCII text there and turn "\n" into "\r\n" on a pipe. Pipes and files carry the UTF-8
// bytes as they are.
#include "os/win32/console_win32.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "base/errors.h"
#include "base/utf8.h"
#include "os/win32/wide.h"

namespace indir {
namespace {

bool is_console(HANDLE handle) {
  DWORD mode = 0;
  return GetConsoleMode(handle, &mode) != 0;
}

void write_console(HANDLE output, std::wstring_view text) {
  while (!text.empty()) {
    DWORD written = 0;
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(text.size(), 8192));
    if (!WriteConsoleW(output, text.data(), chunk, &written, nullptr) || written == 0) return;
    text.remove_prefix(written);
  }
}

void write_bytes(HANDLE output, std::string_view text) {
  while (!text.empty()) {
    DWORD written = 0;
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(text.size(), 1 << 20));
    if (!WriteFile(output, text.data(), chunk, &written, nullptr) || written == 0) return;
    text.remove_prefix(written);
  }
}

/// Writes UTF-8 `text` to `output` as a console shows it right, or as bytes to a pipe or file.
void write_text(HANDLE output, bool console, std::string_view text) {
  if (console) {
    write_console(output, to_wide(text));
  } else {
    write_bytes(output, text);
  }
}

/// Ctrl+Z then Enter ends input on a Windows console; a console on a Unix terminal under wine
/// passes Ctrl+D through as its character instead.
bool is_end_of_input_line(std::string_view line) { return line == "\x1a" || line == "\x04"; }

class Win32Console : public Console {
 public:
  Win32Console(HANDLE input, HANDLE output)
      : input_(input),
        output_(output),
        input_is_console_(is_console(input)),
        output_is_console_(is_console(output)) {}

  void write(std::string_view text) override { write_text(output_, output_is_console_, text); }

  std::string read_line() override {
    std::size_t end = pending_.find('\n');
    while (end == std::string::npos && fill()) end = pending_.find('\n');
    if (end == std::string::npos && pending_.empty()) throw InputClosed("girdi bitti");
    std::string line = pending_.substr(0, end);
    pending_.erase(0, end == std::string::npos ? end : end + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (input_is_console_ && is_end_of_input_line(line)) throw InputClosed("girdi bitti");
    return sanitize_utf8(line);
  }

 private:
  /// Appends what the input has next to `pending_`; false at the end of input.
  bool fill() {
    if (input_is_console_) return fill_from_console();
    char buffer[4096];
    DWORD got = 0;
    // A closed pipe reports an error rather than a zero read; both end the input.
    if (!ReadFile(input_, buffer, sizeof buffer, &got, nullptr) || got == 0) return false;
    pending_.append(buffer, got);
    return true;
  }

  bool fill_from_console() {
    wchar_t buffer[1024];
    DWORD got = 0;
    if (!ReadConsoleW(input_, buffer, 1024, &got, nullptr) || got == 0) return false;
    std::wstring text = surrogate_ + std::wstring(buffer, got);
    surrogate_.clear();
    // A character beyond the basic plane may arrive in two reads: keep its first half.
    if (text.back() >= 0xD800 && text.back() <= 0xDBFF) {
      surrogate_ = text.back();
      text.pop_back();
    }
    pending_ += from_wide(text);
    return true;
  }

  HANDLE input_;
  HANDLE output_;
  bool input_is_console_;
  bool output_is_console_;
  std::string pending_;     // read but not yet returned, UTF-8
  std::wstring surrogate_;  // the first half of a pair whose second half is still to come
};

}  // namespace

std::unique_ptr<Console> make_console_on(HANDLE input, HANDLE output) {
  return std::make_unique<Win32Console>(input, output);
}

void write_error(std::string_view text) {
  const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  write_text(error, is_console(error), text);
}

std::unique_ptr<Console> make_console() {
  return make_console_on(GetStdHandle(STD_INPUT_HANDLE), GetStdHandle(STD_OUTPUT_HANDLE));
}

}  // namespace indir
