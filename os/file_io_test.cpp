// The file backend's contract, checked against this system's backend.
#include "os/file_io.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "base/errors.h"
#include "tests/support/temp_folder.h"

namespace indir {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class FileIoTest : public ::testing::Test {
 protected:
  TempFolder temp_{"indir-file"};
  const fs::path& folder_ = temp_.path();
};

TEST_F(FileIoTest, PiecesLandAtTheirOffsetsWhateverTheOrder) {
  const fs::path path = folder_ / "a.part";
  {
    auto file = open_random_access(path, true);
    file->write_at(6, "ghi", 3);
    file->write_at(0, "abc", 3);
    file->write_at(3, "def", 3);
    file->sync();
  }
  EXPECT_EQ(read_file(path), "abcdefghi");

  // Reopened without truncation the old bytes stay; with it they go.
  open_random_access(path, false)->write_at(1, "X", 1);
  EXPECT_EQ(read_file(path), "aXcdefghi");
  open_random_access(path, false)->resize(4);
  EXPECT_EQ(read_file(path), "aXcd");
  open_random_access(path, true)->write_at(2, "Y", 1);
  EXPECT_EQ(read_file(path), std::string("\0\0Y", 3));
}

TEST_F(FileIoTest, ReadsAtAnyOffsetAndRefusesToReadPastTheEnd) {
  const fs::path path = folder_ / "a.mp4";
  replace_file(path, "0123456789");
  auto file = open_for_reading(path);
  EXPECT_EQ(file->size(), 10u);
  std::string got(4, '?');
  file->read_at(6, got.data(), 4);
  EXPECT_EQ(got, "6789");
  file->read_at(0, got.data(), 0);
  EXPECT_THROW(file->read_at(8, got.data(), 4), StorageError);
  EXPECT_THROW(open_for_reading(folder_ / "missing.mp4"), StorageError);
}

TEST_F(FileIoTest, ReplacesWholeAndLeavesNoTemporary) {
  for (const auto replace : {&replace_file_durably, &replace_file}) {
    const fs::path path = folder_ / "a.ranges";
    replace(path, "first version, rather long");
    replace(path, "second");
    EXPECT_EQ(read_file(path), "second");
    EXPECT_FALSE(fs::exists(folder_ / "a.ranges.tmp"));
    fs::remove(path);
  }
}

TEST(BootIdentity, StaysTheSameWithinOneStart) {
  const std::string boot = boot_identity();
  EXPECT_FALSE(boot.empty()) << "Linux and Windows both tell when the machine started";
  EXPECT_EQ(boot_identity(), boot);
}

TEST_F(FileIoTest, FailuresNameTheFileInTurkish) {
  const fs::path missing = folder_ / "no-such-folder" / "a.part";
  try {
    open_random_access(missing, false);
    ADD_FAILURE() << "no error";
  } catch (const StorageError& e) {
    EXPECT_EQ(std::string(e.what()), missing.string() + " dosyası açılamadı: klasör bulunamadı");
  }
  EXPECT_THROW(replace_file_durably(missing, "x"), StorageError);
  // A folder stands where the record should go: the rename fails and the temporary is removed.
  fs::create_directory(folder_ / "busy");
  fs::create_directory(folder_ / "busy" / "inside");
  EXPECT_THROW(replace_file_durably(folder_ / "busy", "x"), StorageError);
  EXPECT_FALSE(fs::exists(folder_ / "busy.tmp"));
}

}  // namespace
}  // namespace indir
