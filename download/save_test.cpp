#include "download/save.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/errors.h"
#include "download/file_names.h"
#include "mp4/mp4_join.h"
#include "mp4/mp4_test_fixtures.h"
#include "os/file_io.h"
#include "tests/support/fakes.h"

namespace indir {
namespace {

namespace fs = std::filesystem;
using testing::FakeEngine;
using testing::FakeVideo;
using testing::ScriptedVideo;
using testing::stream_bytes;
using testing::StreamSpec;
using testing::utf8_path;

constexpr char kId[] = "dQw4w9WgXcQ";
const StreamSpec kMp4_360{true, "mp4", "360p", 0};
constexpr std::uint64_t kMiB = 1 << 20;
// It has to equal the margin save_stream() adds: the tests expect size + kMargin to be enough and
// one byte less to fail.
constexpr std::uint64_t kMargin = 16 * kMiB;  // the least a saving keeps free beyond its files

/// The folder's free space as a test sets it: one figure per question in turn, the last one
/// repeated. Keeps the folders it was asked about.
struct FakeFreeSpace {
  // Must hold at least one figure: with none, the index in measure() would wrap below zero.
  std::vector<std::uint64_t> answers;
  std::vector<fs::path> asked;

  // The returned function keeps a pointer to this object, which must therefore outlive the save
  // and stay where it is.
  FreeSpace measure() {
    return [this](const fs::path& folder) {
      asked.push_back(folder);
      // The question is recorded first, so the count is at least one. With two answers the first
      // question reads index min(1, 2) - 1 = 0, the second reads 1, and a third reads min(3, 2) -
      // 1 = 1 again.
      return answers[std::min(asked.size(), answers.size()) - 1];
    };
  }
};

class SaveTest : public ::testing::Test {
 protected:
  // Saves the 360p stream of a video titled "Başlık <kId>" with `size` bytes.
  void save(std::uint64_t size, std::string title = std::string("Başlık ") + kId) {
    ScriptedVideo video(FakeVideo{std::move(title), {kMp4_360}, kId, size});
    save_stream(engine_, video, *video.streams().front(), folder());
  }

  // Only names the folder. A test that puts files there before saving has to create it first.
  std::string folder() const { return testing::utf8_text(dir_ / utf8_path("İndirilenler")); }

  // Spelled out instead of calling video_file_name(), so that these tests also pin the naming. The
  // id appears twice: once as part of the title and once in the brackets.
  fs::path final_file() const {
    return utf8_path(folder()) / utf8_path(std::string("Başlık ") + kId + " [" + kId + "].mp4");
  }

  fs::path part_file() const {
    // Appending with += extends the file name itself; the / operator would have made ".part" an
    // entry below it.
    fs::path part = final_file();
    part += ".part";
    return part;
  }

  // A file that is missing reads as an empty string, so comparing contents does not prove that a
  // file exists.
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

  // Declared before dir_, which refers to the path inside it: members are initialised in the order
  // of declaration.
  TempFolder temp_{"indir-save"};
  const fs::path& dir_ = temp_.path();
  FakeEngine engine_;
};

// The engine is made to ask for a new address once. That address ends in ":fresh", which shows
// that the job's relocation reaches the video's own source and does not just repeat the first
// address.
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
  // Each "ş" takes two bytes in UTF-8, so the title is 400 bytes long, beyond the 255 that common
  // file systems allow for one name. The title has to be shortened while the id in brackets stays
  // whole, as the ending checked below shows.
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

// What an earlier run left in the part file is on the disk already: only the rest is needed.
TEST_F(SaveTest, AFolderWithoutRoomIsToldBeforeFetching) {
  const std::uint64_t size = 2 * kMiB;
  struct {
    const char* name;
    std::uint64_t in_part;  // bytes an earlier run wrote into the part file
    std::uint64_t free;
    std::string error;  // "" when it saves
  } cases[] = {
      {"room for the file and the margin", 0, size + kMargin, ""},
      {"a byte short", 0, size + kMargin - 1,
       "klasörde yer yetmiyor: bu video için 18,0 MB gerekiyor, 17,9 MB boş"},
      {"half of it in the part file", size / 2, size / 2 + kMargin, ""},
      {"half of it in the part file, a byte short", size / 2, size / 2 + kMargin - 1,
       "klasörde yer yetmiyor: bu video için 17,0 MB gerekiyor, 16,9 MB boş"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    engine_.calls.clear();
    fs::remove_all(utf8_path(folder()));
    fs::create_directories(utf8_path(folder()));
    if (c.in_part > 0) std::ofstream(part_file(), std::ios::binary) << stream_bytes(c.in_part);
    FakeFreeSpace space{{c.free}, {}};
    ScriptedVideo video(FakeVideo{std::string("Başlık ") + kId, {kMp4_360}, kId, size});
    try {
      save_stream(engine_, video, *video.streams().front(), folder(), space.measure());
      EXPECT_EQ(c.error, "");
      expect_complete(size);
    } catch (const StorageError& e) {
      EXPECT_EQ(e.what(), c.error);
      EXPECT_TRUE(engine_.calls.empty());
      EXPECT_FALSE(fs::exists(final_file()));
      EXPECT_EQ(read_file(part_file()), stream_bytes(c.in_part)) << "kept for the next run";
    }
    EXPECT_EQ(space.asked, std::vector<fs::path>{utf8_path(folder())});
  }
}

// The size decides. The stale file has 5 bytes where the stream has 2500, so it is fetched anew
// and replaced; the complete one has the same size and causes no call to the engine.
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

#ifndef _WIN32
// Windows makes links only for administrators or in developer mode.
TEST_F(SaveTest, RefusesALinkAtTheFinalName) {
  // The target lies outside the video's folder, so wiping the folder removes the link but not the
  // target. That is why each round removes it separately.
  const fs::path outside = dir_ / "outside.mp4";
  for (const bool dangling : {false, true}) {
    SCOPED_TRACE(dangling ? "dangling" : "to a file of the stream's size outside");
    engine_.calls.clear();
    fs::remove_all(utf8_path(folder()));
    fs::create_directories(utf8_path(folder()));
    fs::remove(outside);
    // The target gets the stream's exact size, so a check that followed the link would take the
    // video for saved and raise no error.
    if (!dangling) std::ofstream(outside, std::ios::binary) << stream_bytes(2500);
    fs::create_symlink(outside, final_file());
    EXPECT_THROW(save(2500), StorageError);
    EXPECT_TRUE(engine_.calls.empty()) << "a link is no saved video";
    // is_symlink() looks at the link itself, while exists() on the target shows whether anything
    // was written through it. In the dangling case a write through the link would have created the
    // file.
    EXPECT_TRUE(fs::is_symlink(final_file()));
    EXPECT_EQ(fs::exists(outside), !dangling);
    if (!dangling) {
      EXPECT_EQ(read_file(outside), stream_bytes(2500));
    }
  }
}
#endif

TEST_F(SaveTest, AVideoAnotherRunSavesIsLeftToIt) {
  fs::create_directories(utf8_path(folder()));
  // The lock's name is built on the part file's name, and has to match the one save_stream() locks
  // for this test to collide with it.
  const fs::path lock_name = fs::path(part_file()) += ".lock";
  {
    // Held until the end of this block. The save after the block succeeds only because the lock is
    // released there.
    const auto other = try_lock_file(lock_name);
    ASSERT_NE(other, nullptr);
    try {
      save(2500);
      ADD_FAILURE() << "no error";
    } catch (const StorageError& e) {
      EXPECT_EQ(std::string(e.what()), "bu video şu an başka bir indir tarafından indiriliyor");
    }
    EXPECT_TRUE(engine_.calls.empty());
    // The refusal has to come before any file is touched, since a part file could belong to the
    // run that holds the lock.
    EXPECT_FALSE(fs::exists(part_file()));
  }
  save(2500);
  expect_complete(2500);
  EXPECT_FALSE(fs::exists(lock_name));
}

TEST_F(SaveTest, FolderAnswersAsUsersTypeThem) {
  const std::string sep(1, static_cast<char>(fs::path::preferred_separator));
  const fs::path work = dir_ / "çalışma";
  fs::create_directories(work);
  const fs::path old = fs::current_path();
  fs::current_path(work);
  struct {
    std::string answer;
    fs::path expected;
  } cases[] = {
      {testing::utf8_text(dir_) + sep + "Ayşe" + sep + "Videolar",
       dir_ / utf8_path("Ayşe") / "Videolar"},
      {".." + sep + "indirilenler", dir_ / "indirilenler"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    ScriptedVideo video(FakeVideo{"Başlık", {kMp4_360}, kId, 3});
    save_stream(engine_, video, *video.streams().front(), c.answer);
    EXPECT_TRUE(fs::is_regular_file(c.expected / utf8_path(video_file_name("Başlık", kId))));
  }
  fs::current_path(old);
}

TEST_F(SaveTest, AFolderThatCannotBeMadeIsAStorageError) {
  std::ofstream(dir_ / "a file") << "x";
  ScriptedVideo video(FakeVideo{"Başlık", {kMp4_360}, kId, 3});
  const std::string folder = testing::utf8_text(dir_ / "a file" / "below");
  try {
    save_stream(engine_, video, *video.streams().front(), folder);
    ADD_FAILURE() << "no exception";
  } catch (const StorageError& e) {
    EXPECT_EQ(e.what(), folder + " klasörü oluşturulamadı: yoldaki bir ad klasör değil, dosya");
  }
  EXPECT_TRUE(engine_.calls.empty());
}

// A NUL would cut the name where the system reads it: "done\0x" would become "done", the folder
// that holds a finished video. No control character names a folder the user meant.
TEST_F(SaveTest, AFolderNameWithControlCharactersIsRefusedBeforeAnythingIsMade) {
  const fs::path done = dir_ / "done";
  fs::create_directory(done);
  std::ofstream(done / utf8_path(video_file_name("Başlık", kId)), std::ios::binary) << "saved";
  const std::string parent = testing::utf8_text(done);
  const std::string cases[] = {
      parent + std::string("\0x", 2),
      parent + std::string(1, '\0'),
      parent + "\tx",
      parent + "/a\nb",
      parent + "\x7F",
      parent + "\xC2\x85",
      parent + "\xFF",
      "\x1B[2J",
  };
  for (const std::string& folder : cases) {
    SCOPED_TRACE(::testing::PrintToString(folder));
    ScriptedVideo video(FakeVideo{"Başlık", {kMp4_360}, kId, 3});
    try {
      save_stream(engine_, video, *video.streams().front(), folder);
      ADD_FAILURE() << "no exception";
    } catch (const StorageError& e) {
      EXPECT_NE(std::string(e.what()).find("klasör adında kontrol karakteri var"),
                std::string::npos)
          << e.what();
    }
    EXPECT_TRUE(engine_.calls.empty());
    std::set<fs::path> entries{fs::directory_iterator(dir_), fs::directory_iterator()};
    EXPECT_EQ(entries, std::set<fs::path>{done});
    EXPECT_EQ(read_file(done / utf8_path(video_file_name("Başlık", kId))), "saved");
    EXPECT_EQ(std::distance(fs::directory_iterator(done), fs::directory_iterator()), 1);
  }
}

// --- Videos saved from a picture stream and a sound stream, joined

const StreamSpec kJoined{true, "mp4", "360p", -1, true};

/// A source whose address is its name ("picture", "sound", "whole").
class NamedSource : public LocationSource {
 public:
  NamedSource(std::string name, std::uint64_t size) : name_(std::move(name)), size_(size) {}
  MediaLocation location() override { return {name_, "Fake/1.0"}; }
  std::optional<std::uint64_t> stated_size() override { return size_; }
  std::uint64_t largest_size() override { return ~std::uint64_t{0}; }
  MediaLocation renew(const RelocateReason&) override { return location(); }

 private:
  std::string name_;
  std::uint64_t size_;
};

/// An engine that writes each address's own bytes, and withdraws the addresses it is told to.
class ContentEngine : public MediaFetcher {
 public:
  // Keyed by address. TwoWayVideo takes the sizes of its sources from here too, so replacing an
  // entry keeps size and bytes in step.
  std::map<std::string, std::string> contents;
  std::set<std::string> withdrawn;
  std::vector<std::string> fetched;   // addresses, in order
  std::function<void()> after_fetch;  // once every job is written

  std::uint64_t size_of(LocationSource& source) override { return *source.stated_size(); }

  // As the engine does: each part file is renamed once all are whole; after a withdrawal every
  // job's part file and record are gone.
  void fetch_all(const std::vector<FetchJob>& jobs) override {
    for (const FetchJob& job : jobs) {
      const std::string url = job.source->location().url;
      fetched.push_back(url);
      const std::string& bytes = contents.at(url);
      const fs::path part = part_path(job.path);
      std::ofstream(part, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
      std::ofstream(record_path(part)) << "record";
      if (withdrawn.contains(url)) {
        for (const FetchJob& j : jobs) remove_download(j.path);
        throw StreamWithdrawn("akış geri çekildi");
      }
      std::ofstream(part, std::ios::binary) << bytes;
    }
    for (const FetchJob& job : jobs) {
      fs::rename(part_path(job.path), job.path);
      fs::remove(record_path(part_path(job.path)));
    }
    if (after_fetch) after_fetch();
  }

  static fs::path with(fs::path path, const char* suffix) { return path += suffix; }
};

/// A stream of a TwoWayVideo: "whole", or "picture" and "sound" joined.
class NamedStream : public testing::ScriptedStream {
 public:
  NamedStream(const StreamSpec& spec, ContentEngine& engine)
      : ScriptedStream(spec, "", 0), engine_(engine) {}
  std::vector<std::unique_ptr<LocationSource>> sources() override {
    std::vector<std::unique_ptr<LocationSource>> sources;
    for (const char* name : joined() ? std::vector{"picture", "sound"} : std::vector{"whole"}) {
      sources.push_back(std::make_unique<NamedSource>(name, engine_.contents.at(name).size()));
    }
    return sources;
  }

 private:
  ContentEngine& engine_;
};

/// A video offered as one file ("whole") until that is withdrawn, then as a joined stream.
class TwoWayVideo : public ScriptedVideo {
 public:
  TwoWayVideo(ContentEngine& engine)
      : ScriptedVideo({std::string("Başlık ") + kId, {}, kId}), engine_(engine) {}
  std::vector<std::shared_ptr<Stream>> streams() override {
    std::vector<std::shared_ptr<Stream>> streams = {
        std::make_shared<NamedStream>(kJoined, engine_)};
    if (!engine_.withdrawn.contains("whole")) {
      streams.push_back(std::make_shared<NamedStream>(kMp4_360, engine_));
    }
    return streams;
  }
  /// Its joined stream.
  std::shared_ptr<Stream> joined() { return streams().front(); }

 private:
  ContentEngine& engine_;
};

class JoinedSaveTest : public SaveTest {
 protected:
  JoinedSaveTest() {
    // Each source is an MP4 with one track of its own kind, as the join needs. "whole" is never
    // joined, so plain test bytes are enough for it.
    content_.contents = {{"picture", mp4_fixtures::fragmented({TrackKind::kPicture}).bytes},
                         {"sound", mp4_fixtures::fragmented({TrackKind::kSound}).bytes},
                         {"whole", stream_bytes(5000)}};
    fs::create_directories(utf8_path(folder()));
  }

  // With an empty suffix this is the final file itself, which lets loops over suffixes check it
  // together with the files beside it.
  fs::path beside(const char* suffix) const { return ContentEngine::with(final_file(), suffix); }

  /// The saved file holds one picture track and one sound track of three samples each, its
  /// index before its media, and nothing is left beside it.
  void expect_joined() {
    // The saved file is read back with the project's own MP4 reader, because its bytes match
    // neither source and cannot be compared directly.
    Mp4FileSource saved(final_file());
    std::vector<std::string> boxes;
    for (const BoxHeader& box : list_top_level_boxes(saved, "kayıt")) boxes.push_back(box.type);
    EXPECT_EQ(boxes, (std::vector<std::string>{"ftyp", "moov", "mdat"}));
    EXPECT_EQ(read_track(saved, TrackKind::kPicture).samples.size(), 3u);
    EXPECT_EQ(read_track(saved, TrackKind::kSound).samples.size(), 3u);
    for (const char* suffix : {".part", ".part.ranges", ".picture", ".sound", ".picture.part"}) {
      EXPECT_FALSE(fs::exists(beside(suffix))) << suffix;
    }
  }

  ContentEngine content_;
};

TEST_F(JoinedSaveTest, FetchesWhatIsMissingAndJoinsFromWhatIsComplete) {
  struct {
    const char* name;
    std::vector<const char*> complete;  // sources already there under their complete name
    bool stale_part;                    // a join that died, or an abandoned single-file attempt
    std::vector<std::string> fetched;
  } cases[] = {
      {"nothing yet", {}, false, {"picture", "sound"}},
      {"picture already complete", {"picture"}, false, {"sound"}},
      {"died while joining", {"picture", "sound"}, true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(utf8_path(folder()));
    fs::create_directories(utf8_path(folder()));
    content_.fetched.clear();
    for (const char* name : c.complete) {
      std::ofstream(beside((std::string(".") + name).c_str()), std::ios::binary)
          << content_.contents.at(name);
    }
    if (c.stale_part) {
      std::ofstream(beside(".part")) << "half a join";
      std::ofstream(beside(".part.ranges")) << "an old record";
    }
    TwoWayVideo video(content_);
    save_stream(content_, video, *video.joined(), folder());
    EXPECT_EQ(content_.fetched, c.fetched);
    expect_joined();
  }
}

TEST_F(JoinedSaveTest, AWithdrawnStreamGivesWayToTheJoinedOne) {
  TwoWayVideo video(content_);
  const std::shared_ptr<Stream> whole = video.streams().back();
  content_.withdrawn = {"whole"};
  EXPECT_THROW(save_stream(content_, video, *whole, folder()), StreamWithdrawn);
  for (const char* suffix : {".part", ".part.ranges"}) {
    EXPECT_FALSE(fs::exists(beside(suffix))) << suffix << ": the withdrawn stream's files stay";
  }
  save_stream(content_, video, *video.streams().back(), folder());
  EXPECT_EQ(content_.fetched, (std::vector<std::string>{"whole", "picture", "sound"}));
  expect_joined();
}

TEST_F(JoinedSaveTest, SourcesThatCannotBeJoinedAreNotKept) {
  content_.contents["sound"] = content_.contents["picture"];  // no sound track in it
  TwoWayVideo video(content_);
  EXPECT_THROW(save_stream(content_, video, *video.joined(), folder()), MediaFormatError);
  for (const char* suffix : {"", ".part", ".picture", ".sound"}) {
    EXPECT_FALSE(fs::exists(beside(suffix))) << suffix;
  }
}

#ifndef _WIN32
// Ctrl+C once the sources are whole: the join stops with the program's stop, leaving no half
// of it behind, and the sources stay for the next run to join.
TEST_F(JoinedSaveTest, AStopWhileJoiningKeepsTheSources) {
  content_.after_fetch = [] { raise(SIGINT); };
  TwoWayVideo video(content_);
  try {
    save_stream(content_, video, *video.joined(), folder());
    ADD_FAILURE() << "no stop";
  } catch (const Interrupted& e) {
    EXPECT_EQ(e.exit_status(), 130);
  }
  for (const char* suffix : {"", ".part"}) EXPECT_FALSE(fs::exists(beside(suffix))) << suffix;
  EXPECT_EQ(read_file(beside(".picture")), content_.contents.at("picture"));
  EXPECT_EQ(read_file(beside(".sound")), content_.contents.at("sound"));
}

TEST_F(JoinedSaveTest, RefusesALinkWhereASourceIsKeptComplete) {
  const fs::path outside = dir_ / "outside";
  std::ofstream(outside, std::ios::binary) << content_.contents.at("picture");
  fs::create_symlink(outside, beside(".picture"));
  TwoWayVideo video(content_);
  EXPECT_THROW(save_stream(content_, video, *video.joined(), folder()), StorageError);
  EXPECT_TRUE(content_.fetched.empty());
  EXPECT_FALSE(fs::exists(final_file()));
  EXPECT_EQ(read_file(outside), content_.contents.at("picture"));
}
#endif

// The sources and the file joined from them are all on the disk at once, just after the join.
TEST_F(JoinedSaveTest, AFolderWithoutRoomForTheSourcesAndTheJoinIsToldBeforeEach) {
  const std::uint64_t picture = content_.contents.at("picture").size();
  const std::uint64_t both = picture + content_.contents.at("sound").size();
  const std::uint64_t enough = 2 * both + kMargin;
  struct {
    const char* name;
    std::vector<const char*> there;   // files of an earlier run, each with its stream's bytes
    std::vector<std::uint64_t> free;  // before fetching, then before joining
    std::vector<std::string> fetched;
    bool joined;
  } cases[] = {
      {"room for all", {}, {enough}, {"picture", "sound"}, true},
      {"a byte short", {}, {enough - 1}, {}, false},
      {"the disk filled while fetching", {}, {enough, kMargin}, {"picture", "sound"}, false},
      {"complete sources are there", {".picture", ".sound"}, {enough - both}, {}, true},
      {"the picture's part file is full",
       {".picture.part"},
       {enough - picture},
       {"picture", "sound"},
       true},
      {"the picture's part file is full, a byte short",
       {".picture.part"},
       {enough - picture - 1},
       {},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(utf8_path(folder()));
    fs::create_directories(utf8_path(folder()));
    content_.fetched.clear();
    for (const char* suffix : c.there) {
      const std::string name = std::string(suffix).starts_with(".picture") ? "picture" : "sound";
      std::ofstream(beside(suffix), std::ios::binary) << content_.contents.at(name);
    }
    FakeFreeSpace space{c.free, {}};
    TwoWayVideo video(content_);
    try {
      save_stream(content_, video, *video.joined(), folder(), space.measure());
      EXPECT_TRUE(c.joined);
      expect_joined();
    } catch (const StorageError& e) {
      EXPECT_FALSE(c.joined);
      EXPECT_TRUE(std::string(e.what()).starts_with("klasörde yer yetmiyor: bu video için "))
          << e.what();
      for (const char* suffix : {"", ".part"}) EXPECT_FALSE(fs::exists(beside(suffix))) << suffix;
      for (const char* suffix : c.there) EXPECT_TRUE(fs::exists(beside(suffix))) << suffix;
      if (!c.fetched.empty()) {
        EXPECT_EQ(read_file(beside(".picture")), content_.contents.at("picture"));
        EXPECT_EQ(read_file(beside(".sound")), content_.contents.at("sound"));
      }
    }
    EXPECT_EQ(content_.fetched, c.fetched);
    EXPECT_EQ(space.asked.size(), c.fetched.empty() && !c.joined ? 1u : 2u);
  }
}

// Only a file whose own boxes make a whole MP4 is saved: a broken one under the final name is
// fetched again and replaced, never reported done. A saved one is left alone, and what a run
// that died just after the join left beside it goes.
TEST_F(JoinedSaveTest, OnlyAWholeFileUnderTheFinalNameIsSaved) {
  const std::string joined = [this] {
    TwoWayVideo video(content_);
    save_stream(content_, video, *video.joined(), folder());
    return read_file(final_file());
  }();
  struct {
    const char* name;
    std::string there;
    bool fetched;
  } cases[] = {
      {"a whole MP4", joined, false},
      {"cut short", joined.substr(0, joined.size() - 1), true},
      {"not an MP4", "saved earlier", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    content_.fetched.clear();
    std::ofstream(final_file(), std::ios::binary) << c.there;
    std::ofstream(beside(".picture"), std::ios::binary) << content_.contents.at("picture");
    std::ofstream(beside(".sound"), std::ios::binary) << "left over";
    TwoWayVideo video(content_);
    save_stream(content_, video, *video.joined(), folder());
    EXPECT_EQ(content_.fetched.size(), c.fetched ? 1u : 0u);  // the picture was whole already
    EXPECT_EQ(read_file(final_file()), joined);
    expect_joined();
  }
}

}  // namespace
}  // namespace indir
