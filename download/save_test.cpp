#include "download/save.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/errors.h"
#include "download/file_names.h"
#include "tests/support/fakes.h"

namespace indir {
namespace {

namespace fs = std::filesystem;
using testing::FakeEngine;
using testing::FakeVideo;
using testing::ScriptedVideo;
using testing::stream_bytes;
using testing::utf8_path;

constexpr char kId[] = "dQw4w9WgXcQ";
const StreamInfo kMp4_360{true, "mp4", "360p", 0};

class SaveTest : public ::testing::Test {
 protected:
  // Saves the 360p stream of a video titled "Başlık <kId>" with `size` bytes.
  void save(std::uint64_t size, std::string title = std::string("Başlık ") + kId) {
    ScriptedVideo video(FakeVideo{std::move(title), {kMp4_360}, kId, size});
    save_stream(engine_, video, kMp4_360, folder());
  }

  std::string folder() const { return testing::utf8_text(dir_ / utf8_path("İndirilenler")); }

  fs::path final_file() const {
    return utf8_path(folder()) / utf8_path(std::string("Başlık ") + kId + " [" + kId + "].mp4");
  }

  fs::path part_file() const {
    fs::path part = final_file();
    part += ".part";
    return part;
  }

  static std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }

  void expect_complete(std::uint64_t size) {
    EXPECT_EQ(read_file(final_file()), stream_bytes(size));
    EXPECT_FALSE(fs::exists(part_file()));
  }

  TempFolder temp_{"indir-save"};
  const fs::path& dir_ = temp_.path();
  FakeEngine engine_;
};

TEST_F(SaveTest, HandsTheStreamToTheEngine) {
  const std::size_t size = 25 * 1024 * 1024 + 3;
  engine_.relocations = 1;
  save(size);
  expect_complete(size);
  ASSERT_EQ(engine_.calls.size(), 1u);
  const FakeEngine::Call& call = engine_.calls[0];
  EXPECT_EQ(call.part, part_file());
  EXPECT_EQ(call.total, size);
  EXPECT_EQ(call.location.url, std::string("Başlık ") + kId + ":360p");
  EXPECT_EQ(call.location.user_agent, "Fake/1.0");
  ASSERT_EQ(call.relocations.size(), 1u);
  EXPECT_EQ(call.relocations[0].url, call.location.url + ":fresh") << "asked of the source";
}

// The longest title still leaves room for the ".part" name and its record.
TEST_F(SaveTest, SavesVideosWithVeryLongTitles) {
  std::string title;
  for (int i = 0; i < 200; ++i) title += "ş";
  save(1500, title);
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(utf8_path(folder()))) {
    files.push_back(entry.path());
  }
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(files[0].string().ends_with(" [dQw4w9WgXcQ].mp4"));
  EXPECT_EQ(read_file(files[0]), stream_bytes(1500));
}

TEST_F(SaveTest, FailureLeavesNoFileUnderTheFinalName) {
  engine_.failure = "bağlantı koptu";
  EXPECT_THROW(save(2500), NetworkError);
  EXPECT_FALSE(fs::exists(final_file()));
  EXPECT_TRUE(fs::exists(part_file()));  // the resume point
}

TEST_F(SaveTest, SkipsOnlyAVideoAlreadySavedWhole) {
  struct {
    const char* name;
    std::string final;  // "" for none
    bool fetched;
  } cases[] = {
      {"nothing yet", "", true},
      {"already complete", stream_bytes(2500), false},
      {"stale final file", "short", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    engine_.calls.clear();
    fs::remove_all(utf8_path(folder()));
    fs::create_directories(utf8_path(folder()));
    if (!c.final.empty()) std::ofstream(final_file(), std::ios::binary) << c.final;
    save(2500);
    expect_complete(2500);
    EXPECT_EQ(engine_.calls.size(), c.fetched ? 1u : 0u);
  }
}

TEST_F(SaveTest, AFolderThatCannotBeMadeIsAStorageError) {
  std::ofstream(dir_ / "a file") << "x";
  ScriptedVideo video(FakeVideo{"Başlık", {kMp4_360}, kId, 3});
  const std::string folder = testing::utf8_text(dir_ / "a file" / "below");
  try {
    save_stream(engine_, video, kMp4_360, folder);
    ADD_FAILURE() << "no exception";
  } catch (const StorageError& e) {
    EXPECT_EQ(e.what(), "klasör oluşturulamadı: " + folder);
  }
  EXPECT_TRUE(engine_.calls.empty());
}

}  // namespace
}  // namespace indir
