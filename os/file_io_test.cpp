// The file backend's contract, checked against this system's backend.
#include "os/file_io.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "base/errors.h"
#include "os/system_error.h"
#include "tests/support/memory_storage.h"
#include "tests/support/temp_folder.h"

namespace indir {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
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
  write_file(path, "0123456789");
  auto file = open_for_reading(path);
  EXPECT_EQ(file->size(), 10u);
  std::string got(4, '?');
  file->read_at(6, got.data(), 4);
  EXPECT_EQ(got, "6789");
  file->read_at(0, got.data(), 0);
  EXPECT_THROW(file->read_at(8, got.data(), 4), StorageError);
  EXPECT_THROW(open_for_reading(folder_ / "missing.mp4"), StorageError);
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
  // A folder stands where a record should go: the rename fails and leaves the new one as it was.
  fs::create_directory(folder_ / "busy");
  fs::create_directory(folder_ / "busy" / "inside");
  write_file(folder_ / "next", "x");
  EXPECT_THROW(rename_file(folder_ / "next", folder_ / "busy", true), StorageError);
  EXPECT_EQ(read_file(folder_ / "next"), "x");
}

// Real failures, each with the reason this system gives (Windows refuses to open a folder as a
// file with "access denied", and calls a name too long invalid), always in Turkish.
TEST_F(FileIoTest, RealFailuresGiveTurkishReasons) {
  fs::create_directory(folder_ / "a folder");
  struct {
    const char* name;
    fs::path path;
    std::vector<std::string> reasons;
  } cases[] = {
      // Where the system opens the folder, the check for a regular file refuses it.
      {"a folder where a file should be",
       folder_ / "a folder",
       {"bu adda bir klasör var, dosya değil", "izin yok",
        "bu adda dosya olmayan bir şey (klasör ya da aygıt) var"}},
      // Wine, standing in for Windows in the tests, calls the long name missing.
      {"a name too long",
       folder_ / std::string(300, 'n'),
       {"ad çok uzun", "ad geçersiz", "dosya bulunamadı"}},
      {"a missing folder", folder_ / "no-such-folder" / "a.part", {"klasör bulunamadı"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      open_random_access(c.path, false);
      ADD_FAILURE() << "no error";
    } catch (const StorageError& e) {
      const std::string text = e.what();
      const std::string reason = text.substr(text.rfind(": ") + 2);
      EXPECT_NE(std::find(c.reasons.begin(), c.reasons.end(), reason), c.reasons.end()) << text;
      EXPECT_NE(text.find(" dosyası açılamadı: "), std::string::npos) << text;
    }
  }
}

TEST(SystemErrorText, EveryCodeReadsInTurkishWithoutTheSystemsWords) {
  struct {
    std::errc code;
    std::string expected;
  } cases[] = {
      {std::errc::no_such_file_or_directory, "klasör bulunamadı"},
      {std::errc::permission_denied, "izin yok"},
      {std::errc::file_exists, "bu adda bir dosya ya da klasör zaten var"},
      {std::errc::is_a_directory, "bu adda bir klasör var, dosya değil"},
      {std::errc::filename_too_long, "ad çok uzun"},
      {std::errc::no_space_on_device, "diskte yer kalmadı"},
      {std::errc::text_file_busy, "dosya ya da klasör şu an başka bir iş için kullanılıyor"},
      {std::errc::cross_device_link, "dosya başka bir diske taşınamaz"},
      {std::errc::not_enough_memory, "bellek yetmedi"},
      // Known to the system, not to our table: a general text with the number.
      {std::errc::broken_pipe, "sistem bilinmeyen bir hata bildirdi (kod " +
                                   std::to_string(static_cast<int>(std::errc::broken_pipe)) + ")"},
  };
  for (const auto& c : cases) {
    const std::error_code code = std::make_error_code(c.code);
    EXPECT_EQ(system_error_text(code), c.expected) << code.message();
  }
}

// The standard file library reports in English; the user reads Turkish and a name kept short.
TEST(SystemErrorText, FileLibraryFailuresBecomeTurkishStorageErrors) {
  const std::string long_name(10000, 'k');
  const fs::filesystem_error error("create_directories: File name too long", fs::path(long_name),
                                   std::make_error_code(std::errc::filename_too_long));
  const std::string text = storage_error(error).what();
  EXPECT_LT(text.size(), 200u) << text;
  EXPECT_EQ(text.substr(text.rfind(": ") + 2), "ad çok uzun");
  EXPECT_EQ(text.find("File name"), std::string::npos) << text;
}

TEST_F(FileIoTest, OneHolderAtATime) {
  const fs::path name = folder_ / "a.part.lock";
  auto first = try_lock_file(name);
  ASSERT_NE(first, nullptr);
  // Another open file description, as another run of the program would have.
  EXPECT_EQ(try_lock_file(name), nullptr);
  EXPECT_EQ(try_lock_file(name), nullptr) << "a refused try leaves the hold as it was";
  first.reset();
  EXPECT_FALSE(fs::exists(name)) << "released with its file";
  EXPECT_NE(try_lock_file(name), nullptr);
}

TEST_F(FileIoTest, SizesAndSmallFilesAreReadFromTheFileItself) {
  write_file(folder_ / "a.mp4", "0123456789");
  fs::create_directory(folder_ / "folder.mp4");
  EXPECT_EQ(regular_file_size(folder_ / "a.mp4"), 10u);
  EXPECT_EQ(regular_file_size(folder_ / "missing.mp4"), std::nullopt);
  EXPECT_EQ(regular_file_size(folder_ / "folder.mp4"), std::nullopt);
  EXPECT_EQ(read_small_file(folder_ / "a.mp4", 10), "0123456789");
  EXPECT_EQ(read_small_file(folder_ / "a.mp4", 9), std::nullopt);
  EXPECT_EQ(read_small_file(folder_ / "missing.mp4", 10), std::nullopt);
  EXPECT_THROW(create_new_file(folder_ / "a.mp4"), StorageError);
  auto file = open_random_access(folder_ / "a.mp4", false);
  EXPECT_EQ(file->size(), 10u);
  EXPECT_EQ(file->identity(), open_random_access(folder_ / "a.mp4", false)->identity());
  EXPECT_NE(file->identity(), create_new_file(folder_ / "b.mp4")->identity());
}

// What the engine relies on of its storage, held by the real one and by the memory disk of the
// tests alike: what the engine's tests show on the one holds on the other.
TEST_F(FileIoTest, TheTestsMemoryDiskKeepsTheRulesOfTheRealStorage) {
  testing::MemoryStorage memory;
  const struct {
    const char* name;
    FileStorage& storage;
  } cases[] = {{"real", real_file_storage()}, {"memory", memory}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FileStorage& storage = c.storage;
    const fs::path part = folder_ / (std::string(c.name) + ".part");
    const fs::path record = folder_ / (std::string(c.name) + ".part.ranges");
    FileIdentity first;
    {
      auto file = storage.create_new_file(part);
      file->resize(10);
      file->write_at(2, "xyz", 3);
      first = file->identity();
      EXPECT_THROW(storage.create_new_file(part), StorageError);
    }
    EXPECT_EQ(storage.regular_file_size(part), 10u);
    EXPECT_EQ(storage.read_small_file(part, 10), std::string("\0\0xyz\0\0\0\0\0", 10));
    EXPECT_EQ(storage.read_small_file(part, 9), std::nullopt);
    EXPECT_LE(storage.bytes_on_disk(part), 10u);
    // A name moves with its file; a file made anew under the old name is another.
    storage.rename_file(part, record, false);
    EXPECT_EQ(storage.regular_file_size(part), std::nullopt);
    EXPECT_EQ(storage.bytes_on_disk(part), 0u);
    EXPECT_EQ(storage.open_random_access(record, false)->identity(), first);
    EXPECT_NE(storage.open_random_access(part, true)->identity(), first);
    storage.rename_file(part, record, true);  // replaces it
    EXPECT_EQ(storage.regular_file_size(record), 0u);
    EXPECT_THROW(storage.rename_file(part, record, false), StorageError);
    EXPECT_TRUE(storage.remove_file(record));
    EXPECT_FALSE(storage.remove_file(record));
    EXPECT_EQ(storage.read_small_file(record, 10), std::nullopt);
  }
}

// A file read through another class than the backend's own: copy_range() cannot hand it to the
// system and must copy through its buffer.
class ForeignFile : public ReadableFile {
 public:
  explicit ForeignFile(const fs::path& path) : file_(open_for_reading(path)) {}
  std::uint64_t size() const override { return file_->size(); }
  void read_at(std::uint64_t offset, char* data, std::size_t size) override {
    file_->read_at(offset, data, size);
  }

 private:
  std::unique_ptr<ReadableFile> file_;
};

// Bytes no two pieces of which are alike, so that a piece copied to the wrong place shows.
std::string varied_bytes(std::size_t size) {
  std::string bytes(size, '\0');
  std::uint32_t state = 12345;
  for (char& c : bytes) {
    state = state * 1103515245 + 12345;
    c = static_cast<char>(state >> 24);
  }
  return bytes;
}

TEST_F(FileIoTest, CopiesARangeWhicheverWayTheSystemAllows) {
  // Longer than the buffer, to an offset of its own, between bytes that must stay.
  const std::string source = varied_bytes(3 * (1 << 20) + 17);
  const std::uint64_t from = 5, to = 7, size = source.size() - from - 3;
  const fs::path shm = "/dev/shm";  // tmpfs where there is one: another file system
  const bool other_system = fs::is_directory(shm) && fs::space(shm).capacity != 0;
  const struct {
    const char* name;
    fs::path source_folder;
    bool foreign;
  } cases[] = {
      {"two files of the system", folder_, false},
      {"a file the system cannot copy from", folder_, true},
      {"a source on another file system", other_system ? shm : folder_, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Named after this test's own folder, which no other test shares.
    const fs::path source_path = c.source_folder / (folder_.filename().string() + ".source");
    write_file(source_path, source);
    const fs::path target_path = folder_ / "target";
    write_file(target_path, std::string(size + 20, '.'));
    {
      std::unique_ptr<ReadableFile> in =
          c.foreign ? std::make_unique<ForeignFile>(source_path) : open_for_reading(source_path);
      auto out = open_random_access(target_path, false);
      copy_range(*in, from, *out, to, size);
      auto scratch = open_random_access(folder_ / "scratch", true);
      EXPECT_THROW(copy_range(*in, source.size() - 2, *scratch, 0, 3), StorageError)
          << "past the source's end";
    }
    const std::string target = read_file(target_path);
    fs::remove(source_path);
    EXPECT_EQ(target.substr(0, to), std::string(to, '.'));
    EXPECT_TRUE(target.substr(to, size) == source.substr(from, size)) << "the copied bytes differ";
    EXPECT_EQ(target.substr(to + size), std::string(13, '.'));
  }
}

TEST_F(FileIoTest, BytesOnTheDiskLeaveOutHolesAndOtherThings) {
  write_file(folder_ / "a.mp4", std::string(5000, 'a'));
  fs::create_directory(folder_ / "folder.mp4");
  EXPECT_EQ(bytes_on_disk(folder_ / "a.mp4"), 5000u);
  EXPECT_EQ(bytes_on_disk(folder_ / "missing.mp4"), 0u);
  EXPECT_EQ(bytes_on_disk(folder_ / "folder.mp4"), 0u);
#ifndef _WIN32
  // What a part file is at first: grown to the stream's size, its holes holding nothing. (Grown
  // that way on Windows it holds all its bytes.)
  auto part = create_new_file(folder_ / "b.part");
  part->resize(64 << 20);
  part->write_at(0, std::string(4096, 'b').data(), 4096);
  EXPECT_GE(bytes_on_disk(folder_ / "b.part"), 4096u);
  EXPECT_LT(bytes_on_disk(folder_ / "b.part"), 1u << 20);
#endif
}

TEST_F(FileIoTest, FreeSpaceIsAskedOfTheFolder) {
  EXPECT_GT(free_space(folder_), 0u);
  EXPECT_LE(free_space(folder_), fs::space(folder_).capacity);
  try {
    free_space(folder_ / "missing" / "below");
    ADD_FAILURE() << "no error";
  } catch (const StorageError& e) {
    EXPECT_NE(std::string(e.what()).find("klasörünün boş yeri öğrenilemedi: "), std::string::npos)
        << e.what();
  }
}

TEST(FreeSpaceRule, AFileSystemOfNoBlocksHasRoomUnknownNotNone) {
  constexpr std::uint64_t kUnknown = std::numeric_limits<std::uint64_t>::max();
  const struct {
    const char* name;
    std::uint64_t capacity;
    std::uint64_t available;
    std::uint64_t usable;
  } cases[] = {
      {"room left", 64 << 20, 2 << 20, 2 << 20},
      {"full", 64 << 20, 0, 0},
      // A memory disk mounted without a size: no blocks, none free, and it takes files.
      {"no blocks at all", 0, 0, kUnknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(usable_space(c.capacity, c.available), c.usable);
  }
}

#ifndef _WIN32
// Windows makes links only for administrators or in developer mode.
TEST_F(FileIoTest, NothingIsWrittenOrReadThroughALink) {
  const fs::path outside = folder_ / "outside";
  const fs::path link = folder_ / "a.part";
  const std::string problem = " bu adda bir bağlantı (kısayol) var; güvenlik için ona dokunulmadı";
  using Call = std::function<void()>;
  const struct {
    const char* name;
    Call call;
  } cases[] = {
      {"open to write", [&] { open_random_access(link, false); }},
      {"open to write, emptied", [&] { open_random_access(link, true); }},
      {"create", [&] { create_new_file(link); }},
      {"open to read", [&] { open_for_reading(link); }},
      {"size", [&] { regular_file_size(link); }},
      {"read whole", [&] { read_small_file(link, 100); }},
      {"bytes on the disk", [&] { bytes_on_disk(link); }},
      {"rename onto",
       [&] {
         write_file(folder_ / "b", "new");
         rename_file(folder_ / "b", link, false);
       }},
  };
  for (const bool dangling : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (dangling ? ", dangling" : ", to a file outside"));
      fs::remove(link);
      fs::remove(outside);
      if (!dangling) write_file(outside, "not ours");
      fs::create_symlink(outside, link);
      try {
        c.call();
        ADD_FAILURE() << "no error";
      } catch (const StorageError& e) {
        EXPECT_TRUE(std::string(e.what()).ends_with(problem)) << e.what();
      }
      EXPECT_TRUE(fs::is_symlink(link));
      EXPECT_EQ(fs::exists(outside), !dangling);
      if (!dangling) {
        EXPECT_EQ(read_file(outside), "not ours");
      }
    }
  }
}
#endif

}  // namespace
}  // namespace indir
