// The console on standard input and output, through the C library's streams.
#include <cstdio>
#include <string>

#include "base/errors.h"
#include "base/utf8.h"
#include "os/console.h"

namespace indir {
namespace {

class StdioConsole : public Console {
 public:
  void write(std::string_view text) override {
    std::fwrite(text.data(), 1, text.size(), stdout);
    // Shows a prompt that has no newline, which buffering could otherwise hold back.
    std::fflush(stdout);
  }

  std::string read_line() override {
    std::string line;
    // An int, so that EOF stays distinct from the byte 0xFF.
    int c = 0;
    while ((c = std::getc(stdin)) != EOF && c != '\n') line += static_cast<char>(c);
    // A last line without a newline is still returned; only an end with nothing read throws.
    if (c == EOF && line.empty()) throw InputClosed("girdi bitti");
    // Input ending in CRLF leaves its CR here.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return sanitize_utf8(line);
  }
};

}  // namespace

void write_error(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

std::unique_ptr<Console> make_console() { return std::make_unique<StdioConsole>(); }

}  // namespace indir
