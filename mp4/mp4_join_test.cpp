#include "mp4/mp4_join.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/errors.h"
#include "mp4/mp4_test_fixtures.h"

namespace indir {

namespace {

namespace fs = std::filesystem;
using mp4_fixtures::MemorySource;

// ---- Hand-made sources: no outside program needed

class StringSink : public Mp4Sink {
 public:
  void write(const char* data, std::size_t size) override { bytes.append(data, size); }
  std::string bytes;
};

// Samples as read_track lists them, without where they sit.
std::string timing(const Mp4Track& track) {
  std::string text;
  for (const Mp4Sample& s : track.samples) {
    text += std::to_string(s.size) + "/" + std::to_string(s.duration) + "/" +
            std::to_string(s.composition_offset) + (s.sync ? "s " : " ");
  }
  return text;
}

// Reads the joined file back through the sample tables and checks that every sample kept its
// timing and its bytes.
void expect_same_samples(Mp4Source& source, Mp4Source& joined, TrackKind kind) {
  const Mp4Track before = read_track(source, kind);
  const Mp4Track after = read_track(joined, kind);
  EXPECT_EQ(timing(after), timing(before));
  EXPECT_EQ(after.sample_entry, before.sample_entry);
  EXPECT_EQ(after.timescale, before.timescale);
  for (std::size_t i = 0; i < before.samples.size() && i < after.samples.size(); ++i) {
    std::string a(before.samples[i].size, '\0');
    std::string b(after.samples[i].size, '\0');
    source.read_at(before.samples[i].offset, a.data(), a.size());
    joined.read_at(after.samples[i].offset, b.data(), b.size());
    ASSERT_EQ(a, b) << "sample " << i;
  }
}

std::vector<std::string> top_level_types(Mp4Source& source) {
  std::vector<std::string> types;
  for (const BoxHeader& header : list_top_level_boxes(source, "f")) types.push_back(header.type);
  return types;
}

TEST(JoinTest, HandMadeFragmentsBecomeOneProgressiveFile) {
  MemorySource picture(mp4_fixtures::fragmented({TrackKind::kPicture}).bytes);
  mp4_fixtures::FragmentedOptions sound_options{TrackKind::kSound, mp4_fixtures::Base::kNone, true,
                                                true, true};
  MemorySource sound(mp4_fixtures::fragmented(sound_options).bytes);
  StringSink out;
  join_picture_and_sound(picture, sound, out);
  MemorySource joined(out.bytes);
  EXPECT_EQ(top_level_types(joined), (std::vector<std::string>{"ftyp", "moov", "mdat"}));
  expect_same_samples(picture, joined, TrackKind::kPicture);
  expect_same_samples(sound, joined, TrackKind::kSound);
  // The edit of unknown length now spans the media after the priming: 256 of 15360 ticks = 17 ms.
  const std::vector<Mp4Edit> edits = read_track(joined, TrackKind::kSound).edits;
  ASSERT_EQ(edits.size(), 1u);
  EXPECT_EQ(edits[0].segment_duration, 17u);
  EXPECT_EQ(edits[0].media_time, 1024);
  EXPECT_TRUE(read_track(joined, TrackKind::kPicture).edits.empty());
}

TEST(JoinTest, StorageErrorsComeThroughUnchanged) {
  struct BrokenSink : Mp4Sink {
    void write(const char*, std::size_t) override { throw StorageError("disk dolu"); }
  };
  struct BrokenSource : MemorySource {
    using MemorySource::MemorySource;
    void read_at(std::uint64_t, char*, std::size_t) override { throw StorageError("okunamadı"); }
  };
  MemorySource picture(mp4_fixtures::fragmented({TrackKind::kPicture}).bytes);
  MemorySource sound(mp4_fixtures::fragmented({TrackKind::kSound}).bytes);
  BrokenSink broken_sink;
  BrokenSource broken_source(mp4_fixtures::fragmented({TrackKind::kSound}).bytes);
  StringSink sink;
  EXPECT_THROW(join_picture_and_sound(picture, sound, broken_sink), StorageError);
  EXPECT_THROW(join_picture_and_sound(picture, broken_source, sink), StorageError);
  EXPECT_THROW(join_picture_and_sound(sound, picture, sink), SiteError);
}

// A source whose bytes past `real` are zeros, without holding them.
class ZeroTailSource : public Mp4Source {
 public:
  ZeroTailSource(std::string real, std::uint64_t size) : real_(std::move(real)), size_(size) {}
  std::uint64_t size() const override { return size_; }
  void read_at(std::uint64_t offset, char* data, std::size_t size) override {
    std::memset(data, 0, size);
    if (offset < real_.size()) {
      real_.copy(data, std::min<std::uint64_t>(size, real_.size() - offset), offset);
    }
  }

 private:
  std::string real_;
  std::uint64_t size_;
};

class CountingSink : public Mp4Sink {
 public:
  void write(const char* data, std::size_t size) override {
    if (head.size() < (1 << 20)) head.append(data, std::min<std::size_t>(size, 1 << 20));
    total += size;
  }
  std::string head;
  std::uint64_t total = 0;
};

Box child(std::string_view body, std::string_view type) {
  const std::vector<Box> boxes = child_boxes(body, "f", "p");
  const Box* box = find_box(boxes, type);
  if (box == nullptr) throw std::runtime_error(std::string("no ") + std::string(type));
  return *box;
}

// Past 4 GiB the chunk offsets need co64 and the mdat a 64-bit size.
TEST(JoinTest, OffsetsPastFourGibUseCo64) {
  constexpr std::uint32_t kHuge = 0x60000000;  // three of them make 4.5 GiB
  std::string bytes = mp4_fixtures::fragmented({TrackKind::kPicture}).bytes;
  const std::size_t trun = mp4_fixtures::box_at(bytes, "trun");
  for (int i = 0; i < 3; ++i) mp4_fixtures::put_u32(bytes, trun + 20 + 16 * i + 4, kHuge);
  mp4_fixtures::put_u32(bytes, mp4_fixtures::box_at(bytes, "mdat"), 0);  // to the end of the file
  ZeroTailSource picture(bytes, bytes.size() + 3ull * kHuge);
  MemorySource sound(mp4_fixtures::fragmented({TrackKind::kSound}).bytes);
  CountingSink out;
  join_picture_and_sound(picture, sound, out);

  const std::uint64_t ftyp = read_be<4>(out.head.data());
  const std::uint64_t moov = read_be<4>(out.head.data() + ftyp);
  const std::string_view mdat = std::string_view(out.head).substr(ftyp + moov);
  ASSERT_EQ(mdat.substr(0, 8), std::string_view("\0\0\0\1mdat", 8));
  EXPECT_EQ(read_be<8>(mdat.data() + 8), out.total - ftyp - moov);
  const std::uint64_t payload = ftyp + moov + 16;
  const std::string_view moov_body = std::string_view(out.head).substr(ftyp + 8, moov - 8);
  std::vector<std::uint64_t> first_offsets;
  for (const Box& trak : child_boxes(moov_body, "f", "moov")) {
    if (trak.type != "trak") continue;
    const Box stbl = child(child(child(trak.body, "mdia").body, "minf").body, "stbl");
    BoxReader co64(child(stbl.body, "co64").body, "f", "co64");
    co64.skip(4);
    ASSERT_EQ(co64.u32(), 1u);
    first_offsets.push_back(co64.u64());
  }
  EXPECT_EQ(first_offsets, (std::vector<std::uint64_t>{payload, payload + 3ull * kHuge}));
}

// ---- Real files made by ffmpeg, checked by ffmpeg

struct Command {
  int status;
  std::string output;
};

Command run(const std::string& command) {
  Command result{-1, ""};
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
    result.output.append(buffer, n);
  }
  result.status = pclose(pipe);
  return result;
}

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

struct Stream {
  std::string codec;
  double start = 0;
  double duration = 0;
};

// codec_type -> the stream's codec, start and duration, as ffprobe reports them.
std::map<std::string, Stream> probe(const fs::path& file) {
  const Command probe =
      run("ffprobe -v error -show_entries stream=codec_type,codec_name,"
          "start_time,duration -of csv=p=0 " +
          quoted(file));
  std::map<std::string, Stream> streams;
  std::istringstream lines(probe.output);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string codec, type, start, duration;
    std::getline(fields, codec, ',');
    std::getline(fields, type, ',');
    std::getline(fields, start, ',');
    std::getline(fields, duration, ',');
    streams[type] = {codec, std::atof(start.c_str()), std::atof(duration.c_str())};
  }
  return streams;
}

// The hash column of ffmpeg's per-frame digest of the decoded `map` stream ("0:v" or "0:a").
std::string frame_hashes(const fs::path& file, const char* map) {
  const Command digest =
      run("ffmpeg -v error -i " + quoted(file) + " -map " + map + " -f framemd5 - 2>&1");
  std::string hashes;
  std::istringstream lines(digest.output);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line[0] != '#') hashes += line.substr(line.rfind(',') + 1) + "\n";
  }
  return hashes;
}

// ffmpeg's view: two streams as long as the sources, a clean decode, the same decoded frames.
void expect_plays_like_sources(const fs::path& picture_path, const fs::path& sound_path,
                               const fs::path& joined_path) {
  std::map<std::string, Stream> joined = probe(joined_path);
  const Stream picture = probe(picture_path)["video"];
  const Stream sound = probe(sound_path)["audio"];
  ASSERT_EQ(joined.size(), 2u);
  EXPECT_EQ(joined["video"].codec, "h264");
  EXPECT_EQ(joined["audio"].codec, "aac");
  EXPECT_NEAR(joined["video"].start, picture.start, 1.0 / 30);
  EXPECT_NEAR(joined["video"].duration, picture.duration, 1.0 / 30);
  EXPECT_NEAR(joined["audio"].start, sound.start, 1024.0 / 44100);
  EXPECT_NEAR(joined["audio"].duration, sound.duration, 1024.0 / 44100);
  const std::string decode_errors =
      run("ffmpeg -v error -i " + quoted(joined_path) + " -f null - 2>&1").output;
  EXPECT_EQ(decode_errors.substr(0, 1000), "");
  const std::string picture_hashes = frame_hashes(picture_path, "0:v");
  EXPECT_EQ(std::count(picture_hashes.begin(), picture_hashes.end(), '\n'), 90);
  EXPECT_EQ(frame_hashes(joined_path, "0:v"), picture_hashes);
  EXPECT_EQ(frame_hashes(joined_path, "0:a"), frame_hashes(sound_path, "0:a"));
}

class FfmpegJoinTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (run("ffmpeg -version >/dev/null 2>&1 && ffprobe -version >/dev/null 2>&1").status != 0) {
      return;
    }
    dir_ = fs::temp_directory_path() / ("indir_mp4_join_" + std::to_string(std::random_device()()));
    fs::create_directories(dir_);
    // Main profile with B-frames gives composition offsets; a keyframe a second, fragments.
    make(
        "-f lavfi -i testsrc=size=640x360:rate=30 -t 3 -pix_fmt yuv420p -c:v libx264 "
        "-profile:v main -bf 2 -g 30 -preset veryfast",
        "picture.mp4");
    make("-f lavfi -i sine=frequency=440:sample_rate=44100 -t 3 -c:a aac", "sound.m4a");
    for (const char* name : {"picture.mp4", "sound.m4a"}) {
      const std::string in = "-i " + quoted(dir_ / name) + " -c copy -f mp4";
      const std::string tail = fs::path(name).extension().string();
      make(in + " -movflags frag_keyframe+empty_moov+default_base_moof", "moof" + tail);
      make(in + " -movflags +dash", "dash" + tail);
      make(in + " -movflags frag_keyframe+empty_moov+default_base_moof+global_sidx", "sidx" + tail);
      make(in + " -movflags frag_keyframe+empty_moov", "explicit" + tail);
    }
  }

  static void TearDownTestSuite() {
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  void SetUp() override {
    if (dir_.empty()) GTEST_SKIP() << "ffmpeg and ffprobe are not on PATH";
  }

  static void make(const std::string& arguments, const std::string& name) {
    const Command made =
        run("ffmpeg -v error -y " + arguments + " " + quoted(dir_ / name) + " 2>&1");
    ASSERT_EQ(made.status, 0) << made.output;
  }

  static fs::path dir_;
};

fs::path FfmpegJoinTest::dir_;

TEST_F(FfmpegJoinTest, JoinedFilePlaysLikeItsSources) {
  const struct {
    const char* name;
    const char* picture;
    const char* sound;
  } cases[] = {
      {"fragments counting from the moof", "moof.mp4", "moof.m4a"},
      {"dash-like, a sidx per fragment", "dash.mp4", "dash.m4a"},
      {"one sidx up front", "sidx.mp4", "sidx.m4a"},
      {"explicit base data offsets", "explicit.mp4", "explicit.m4a"},
      {"plain files with edit lists", "picture.mp4", "sound.m4a"},
      {"a plain and a fragmented one", "picture.mp4", "dash.m4a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path picture_path = dir_ / c.picture;
    const fs::path sound_path = dir_ / c.sound;
    const fs::path joined_path = dir_ / "joined.mp4";
    {
      Mp4FileSource picture(picture_path);
      Mp4FileSource sound(sound_path);
      Mp4FileSink out(joined_path);
      join_picture_and_sound(picture, sound, out);
      Mp4FileSource joined(joined_path);
      EXPECT_EQ(top_level_types(joined), (std::vector<std::string>{"ftyp", "moov", "mdat"}));
      expect_same_samples(picture, joined, TrackKind::kPicture);
      expect_same_samples(sound, joined, TrackKind::kSound);
      // The file sink has the system copy the samples; a sink of its own buffers them.
      StringSink buffered;
      join_picture_and_sound(picture, sound, buffered);
      std::string copied(joined.size(), '\0');
      joined.read_at(0, copied.data(), copied.size());
      EXPECT_TRUE(copied == buffered.bytes) << "the copied join differs from the buffered one";
    }
    expect_plays_like_sources(picture_path, sound_path, joined_path);
  }
}

}  // namespace

}  // namespace indir
