// The program's own folder, as the system reports it for this test binary.
#include "os/system.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace indir {
namespace {

namespace fs = std::filesystem;

// ctest starts the binary from its build folder under any working directory; the folder must be
// the binary's own, not the working directory.
TEST(ProgramFolder, IsTheAbsoluteFolderHoldingThisTestBinary) {
  const fs::path folder = program_folder();
  EXPECT_TRUE(folder.is_absolute()) << folder;
  EXPECT_TRUE(fs::is_directory(folder)) << folder;
  bool found = false;
  for (const auto& entry : fs::directory_iterator(folder)) {
    found = found || entry.path().stem() == "indir_tests";
  }
  EXPECT_TRUE(found) << "no indir_tests in " << folder;
}

// The packages put the cues where these say: the .deb under share/, the zip beside the .exe.
TEST(InstalledDataFolder, FollowsTheLayoutOfEachPackage) {
#ifdef _WIN32
  const fs::path unzipped(L"C:\\Users\\\u00c7a\u011fr\u0131\\indir-0.1.0-windows-x64");
  EXPECT_EQ(installed_data_folder(unzipped), unzipped);
#else
  struct {
    const char* bin;
    const char* data;
  } cases[] = {
      {"/usr/bin", "/usr/share/indir"},
      {"/usr/local/bin", "/usr/local/share/indir"},
      {"/tmp/root/usr/bin", "/tmp/root/usr/share/indir"},  // unpacked with dpkg -x, not installed
  };
  for (const auto& c : cases) EXPECT_EQ(installed_data_folder(c.bin), fs::path(c.data)) << c.bin;
#endif
}

}  // namespace
}  // namespace indir
