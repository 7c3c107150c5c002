// What Windows adds to the file contract: paths in any script and beyond 260 characters, and a
// boot identity made from clocks.
#include "os/win32/file_io_win32.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "base/errors.h"
#include "os/file_io.h"
#include "tests/support/temp_folder.h"

namespace indir {
namespace {

namespace fs = std::filesystem;

// Goes through char8_t because fs::path on Windows takes plain char text to be in the process's
// code page, which would garble a name such as "Şarkı". The bytes are copied unchanged, so `text`
// has to be UTF-8 already.
fs::path utf8_path(const std::string& text) {
  return fs::path(std::u8string(text.begin(), text.end()));
}

// Sizes the string from the open file, so comparing the result also catches bytes left over past
// the expected end.
std::string read_back(const fs::path& path) {
  auto file = open_for_reading(path);
  std::string bytes(file->size(), '\0');
  file->read_at(0, bytes.data(), bytes.size());
  return bytes;
}

TEST(Win32FileIo, WorksWithAnyNameAndLength) {
  TempFolder temp("indir-file");
  // Two folder names of 120 characters take the path past 240, so even a short file name crosses
  // the 260 limit.
  const fs::path deep = temp.path() / std::string(120, 'd') / std::string(120, 'e');
  struct {
    const char* name;
    fs::path folder;
    std::string file;
  } cases[] = {
      {"turkish and beyond the basic plane", temp.path(), "Şarkı ğüşiöç İı 😛.mp4"},
      {"beyond 260 characters", deep, std::string(100, 'f') + ".mp4"},
      {"both", deep, "Çok uzun ve Türkçe 😛.mp4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::create_directories(c.folder);
    const fs::path path = c.folder / utf8_path(c.file);
    {
      auto file = open_random_access(path, true);
      // The later part is written first: a backend that ignored the offset would leave "defabc"
      // instead of "abcdef".
      file->write_at(3, "def", 3);
      file->write_at(0, "abc", 3);
      file->sync();
    }
    EXPECT_EQ(read_back(path), "abcdef");
    fs::path next = path;
    // Appends to the whole name, "x.mp4" becoming "x.mp4.tmp", so the new file lies in the same
    // folder as the one it replaces.
    next += ".tmp";
    create_new_file(next)->write_at(0, "whole", 5);
    rename_file(next, path, true);
    // The old content had six bytes and the new one has five, so a leftover byte would show here.
    EXPECT_EQ(read_back(path), "whole");
    EXPECT_TRUE(fs::exists(system_path(path)));
  }
  // The message names the file in UTF-8, as every message of the program is.
  try {
    open_for_reading(temp.path() / utf8_path("yok ğ.mp4"));
    ADD_FAILURE() << "no error";
  } catch (const StorageError& e) {
    EXPECT_NE(std::string(e.what()).find("yok ğ.mp4 dosyası açılamadı"), std::string::npos)
        << e.what();
  }
}

TEST(Win32FileIo, SystemPathIsAbsoluteAndPrefixedOnlyWhenLong) {
  const std::wstring long_name(300, L'x');
  struct {
    const char* name;
    fs::path path;
    std::wstring expected;
  } cases[] = {
      {"short", L"C:/a/b/../c.mp4", L"C:\\a\\c.mp4"},
      {"long", L"C:\\" + long_name, L"\\\\?\\C:\\" + long_name},
      {"long on a share", L"\\\\server\\share\\" + long_name,
       L"\\\\?\\UNC\\server\\share\\" + long_name},
      {"already prefixed", L"\\\\?\\C:\\" + long_name, L"\\\\?\\C:\\" + long_name},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(system_path(c.path) == c.expected);
  }
  EXPECT_TRUE(fs::path(system_path("relative.mp4")).is_absolute());
}

TEST(Win32BootIdentity, NamesTheStartToTheMinute) {
  using namespace std::chrono;
  // A whole number of minutes, as is the start five hours earlier. Moving the clocks by 40 ms and
  // 25 ms puts the computed start 15 ms later, still inside the same minute.
  const system_clock::time_point now{hours(500'000)};
  const std::string start = boot_name(now, hours(5));
  // Reading the two clocks a few milliseconds apart names the same start; another start differs.
  EXPECT_EQ(boot_name(now + milliseconds(40), hours(5) + milliseconds(25)), start);
  // Two minutes less uptime means a start two minutes later, which no rounding to a minute can
  // hide.
  EXPECT_NE(boot_name(now, hours(5) - minutes(2)), start);
  // 30,000,000 minutes less 300 gives "windows-29999700".
  EXPECT_EQ(start, "windows-" + std::to_string(500'000 * 60 - 5 * 60));
  EXPECT_EQ(boot_identity(), boot_identity());
}

}  // namespace
}  // namespace indir
