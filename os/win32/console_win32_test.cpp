// The pipe side of the Windows console: what a script or another program piping into indir sees.
// The wide console side needs a real console window.
#include "os/win32/console_win32.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/errors.h"

namespace indir {
namespace {

/// An anonymous pipe whose ends close themselves.
struct Pipe {
  Pipe() { EXPECT_TRUE(CreatePipe(&read_end, &write_end, nullptr, 1 << 16)); }
  ~Pipe() {
    close_write_end();
    CloseHandle(read_end);
  }
  void close_write_end() {
    if (write_end) CloseHandle(write_end);
    write_end = nullptr;
  }
  void put(const std::string& bytes) {
    DWORD written = 0;
    ASSERT_TRUE(
        WriteFile(write_end, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
    ASSERT_EQ(written, bytes.size());
  }
  std::string take(std::size_t size) {
    std::string bytes(size, '\0');
    DWORD got = 0;
    EXPECT_TRUE(ReadFile(read_end, bytes.data(), static_cast<DWORD>(size), &got, nullptr));
    bytes.resize(got);
    return bytes;
  }
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
};

TEST(Win32ConsoleOnPipes, ReadsLinesUntilThePipeCloses) {
  struct {
    const char* name;
    std::string input;
    std::vector<std::string> lines;
  } cases[] = {
      {"line ends of both kinds", "bir\r\niki\nüç", {"bir", "iki", "üç"}},
      {"empty lines kept", "\n\r\nson\n", {"", "", "son"}},
      {"invalid bytes replaced",
       "a\xFF"
       "b\n",
       {"a\uFFFD"
        "b"}},
      // Only a console ends input with Ctrl+Z; on a pipe it is a character like any other.
      {"control characters are text", "\x1a\n", {"\x1a"}},
      {"nothing at all", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pipe in;
    Pipe out;
    in.put(c.input);
    in.close_write_end();
    auto console = make_console_on(in.read_end, out.write_end);
    for (const std::string& line : c.lines) EXPECT_EQ(console->read_line(), line);
    EXPECT_THROW(console->read_line(), InputClosed);
    EXPECT_THROW(console->read_line(), InputClosed) << "stays closed";
  }
}

TEST(Win32ConsoleOnPipes, ReadsALineTypedInPieces) {
  Pipe in;
  Pipe out;
  auto console = make_console_on(in.read_end, out.write_end);
  in.put("yarım ");
  in.put("satır\r");
  in.put("\nsonraki\n");
  EXPECT_EQ(console->read_line(), "yarım satır");
  EXPECT_EQ(console->read_line(), "sonraki");
}

TEST(Win32ConsoleOnPipes, WritesTheBytesAsTheyAre) {
  Pipe in;
  Pipe out;
  auto console = make_console_on(in.read_end, out.write_end);
  const std::string text = "Video adresi: ğüşİ\n\n";
  console->write(text);
  print_line(*console, "tamam");
  EXPECT_EQ(out.take(256), text + "tamam\n");
}

}  // namespace
}  // namespace indir
