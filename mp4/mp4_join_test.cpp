#include "mp4/mp4_join.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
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

// A track's edits as "duration@media time" each, empty ones "duration@-1".
std::string shown_edits(const Mp4Track& track) {
  std::string text;
  for (const Mp4Edit& edit : track.edits) {
    text += (text.empty() ? "" : " ") + std::to_string(edit.segment_duration) + "@" +
            std::to_string(edit.media_time);
  }
  return text;
}

// Samples as read_track lists them, without where they sit.
std::string timing(const Mp4Track& track) {
  std::string text;
  for (const Mp4Sample& s : track.samples) {
    text += std::to_string(s.size) + "/" + std::to_string(s.duration) + "/" +
            std::to_string(s.composition_offset) + (s.sync ? "s" : "") + "#" +
            std::to_string(s.description) + " ";
  }
  return text;
}

// Reads the joined file back through the sample tables and checks that every sample kept its
// timing and its bytes.
void expect_same_samples(Mp4Source& source, Mp4Source& joined, TrackKind kind) {
  const Mp4Track before = read_track(source, kind);
  const Mp4Track after = read_track(joined, kind);
  EXPECT_EQ(timing(after), timing(before));
  EXPECT_EQ(after.sample_entries, before.sample_entries);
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

// The compatible brands of a file's ftyp, after its major brand and version.
std::string compatible_brands(const std::string& file) {
  return file.substr(16, read_be<4>(file.data()) - 16);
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
  // A negative composition offset is read right only by readers that know ctts version 1.
  EXPECT_EQ(compatible_brands(out.bytes), "isomiso2iso4avc1mp41");
  expect_same_samples(picture, joined, TrackKind::kPicture);
  expect_same_samples(sound, joined, TrackKind::kSound);
  // The movie counts in the picture's 15360 ticks a second. The sound's edit of unknown length
  // now spans what shows after the priming: the first sample shows last, from 1024 to 1536. The
  // picture's first frame shows at 0 but its last ends at 1536, past the 1280 ticks its samples
  // last: an edit keeps it.
  EXPECT_EQ(shown_edits(read_track(joined, TrackKind::kSound)), "512@1024");
  EXPECT_EQ(shown_edits(read_track(joined, TrackKind::kPicture)), "1536@0");
}

// A picture whose stsd holds two entries, its first fragment naming the first and its second
// the second, all within a second: each sample keeps its entry, and no chunk mixes them.
TEST(JoinTest, EverySampleEntryIsKeptAndEachSampleNamesItsOwn) {
  mp4_fixtures::FragmentedOptions options;
  options.two_entries = true;
  std::string bytes = mp4_fixtures::fragmented(options).bytes;
  options.description = 2;
  const std::string second = mp4_fixtures::fragmented(options).bytes;
  bytes += second.substr(mp4_fixtures::box_at(second, "moof"));  // its offsets count from the moof
  MemorySource picture(bytes);
  MemorySource sound(mp4_fixtures::fragmented({TrackKind::kSound}).bytes);
  StringSink out;
  join_picture_and_sound(picture, sound, out);
  MemorySource joined(out.bytes);
  const Mp4Track track = read_track(joined, TrackKind::kPicture);
  ASSERT_EQ(track.sample_entries.size(), 2u);
  EXPECT_EQ(track.sample_entries, read_track(picture, TrackKind::kPicture).sample_entries);
  std::string descriptions;
  for (const Mp4Sample& s : track.samples) descriptions += std::to_string(s.description);
  EXPECT_EQ(descriptions, "111222");
  expect_same_samples(picture, joined, TrackKind::kPicture);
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
  EXPECT_THROW(join_picture_and_sound(sound, picture, sink), MediaFormatError);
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

// Counts what is written and keeps the first `keep` bytes of it.
class CountingSink : public Mp4Sink {
 public:
  explicit CountingSink(std::size_t keep = 1 << 20) : keep_(keep) {}
  void write(const char* data, std::size_t size) override {
    if (head.size() < keep_) head.append(data, std::min(size, keep_ - head.size()));
    total += size;
  }
  std::string head;
  std::uint64_t total = 0;

 private:
  std::size_t keep_;
};

// A media host's attack on the join: a 5 MB source claiming an edit list of 100,000 entries and
// a fragment of 2,000,000 samples kept it busy past 200 s, deaf to Ctrl+C. Empty samples are
// refused at once; one-byte ones are joined with work in proportion to the sources' size, and a
// stop asked for meanwhile ends the join before a byte is written.
TEST(JoinTest, AHostileSourceCostsWorkInProportionToItsSizeAndHearsAStop) {
  MemorySource empty(mp4_fixtures::claiming_source(100'000, 2'000'000, 0));
  MemorySource picture(mp4_fixtures::claiming_source(100'000, 2'000'000, 1));
  MemorySource sound(mp4_fixtures::fragmented({TrackKind::kSound}).bytes);
  std::uint64_t checks = 0;
  JoinOptions options;
  options.check_stop = [&] { ++checks; };
  CountingSink out;
  EXPECT_THROW(join_picture_and_sound(empty, sound, out, options), MediaFormatError);
  checks = 0;
  join_picture_and_sound(picture, sound, out, options);
  // A check every kStepsPerCheck steps of work; each step (a box, an edit, a sample read,
  // planned or copied) stands for at least a byte of the sources, a few times over.
  EXPECT_LE(checks * StopCheck::kStepsPerCheck, 16 * (picture.size() + sound.size()));
  EXPECT_EQ(read_track(picture, TrackKind::kPicture).edits.size(), 100'000u);

  int calls = 0;
  options.check_stop = [&] {
    if (++calls == 3) throw Interrupted(130);
  };
  CountingSink stopped;
  EXPECT_THROW(join_picture_and_sound(picture, sound, stopped, options), Interrupted);
  EXPECT_EQ(stopped.total, 0u);
}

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

// Three hours of 60 frames a second in one-second fragments, and of sound in eight-second ones:
// every sample comes out with its size and timing. Before fragments stopped reserving their
// exact room, reading this copied the sample list once per fragment and took minutes.
TEST(JoinTest, ThreeHoursAtSixtyFramesKeepEverySample) {
  constexpr std::uint32_t kFragments = 3 * 3600;
  mp4_fixtures::LongFragmentedSource picture(TrackKind::kPicture, kFragments, 60, 256);
  mp4_fixtures::LongFragmentedSource sound(TrackKind::kSound, kFragments / 8, 384, 320);
  CountingSink out(64 << 20);
  join_picture_and_sound(picture, sound, out);
  ZeroTailSource joined(out.head, out.total);
  const struct {
    TrackKind kind;
    const mp4_fixtures::LongFragmentedSource& source;
    std::size_t count;
    std::uint32_t duration;
    std::uint32_t per_fragment;
    const char* edits;
  } tracks[] = {{TrackKind::kPicture, picture, 648'000, 256, 60, "512@-1 165888000@512"},
                {TrackKind::kSound, sound, 518'400, 320, 384, ""}};
  for (const auto& t : tracks) {
    const Mp4Track track = read_track(joined, t.kind);
    ASSERT_EQ(track.samples.size(), t.count);
    // The first frame decoded shows two frames late, as in the source, and the track lasts
    // until the end of the last frame shown.
    EXPECT_EQ(shown_edits(track), t.edits);
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < track.samples.size(); ++i) {
      const Mp4Sample& s = track.samples[i];
      const auto k = static_cast<std::uint32_t>(i % t.per_fragment);
      wrong += s.size != t.source.sample_size(k) || s.duration != t.duration ||
               s.composition_offset != t.source.composition_offset(k) ||
               s.sync != (k == 0 || t.kind == TrackKind::kSound);
    }
    EXPECT_EQ(wrong, 0u);
  }
}

// ---- Real files made by ffmpeg, checked by ffmpeg

struct Command {
  int status;
  std::string output;
};

// Runs `command` through the shell and keeps what it prints on standard output.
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

std::string contents(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Stream {
  std::string codec;
  double start = 0;
  double duration = 0;
};

// codec_type -> the stream's codec, start and duration, as ffprobe reports them. `warnings`
// gets what ffprobe complained of.
std::map<std::string, Stream> probe(const fs::path& file, std::string* warnings = nullptr) {
  const fs::path log = file.string() + ".probe.log";
  const Command probe =
      run("ffprobe -v warning -show_entries stream=codec_type,codec_name,start_time,duration "
          "-of csv=p=0 " +
          quoted(file) + " 2>" + quoted(log));
  if (warnings != nullptr) *warnings = contents(log);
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

// Every decoded frame of one stream as ffmpeg's framemd5 lists it: "pts hash" per line, the pts
// as the file has it (not moved to start at zero). `start` and `end` are when the first frame shows
// and the last one stops showing, in seconds.
struct Frames {
  std::string lines;
  std::size_t count = 0;
  double start = 1e9;
  double end = 0;
};

// The decoded frames of each of `file`'s streams, from one decode; `errors` gets what the
// decoder complained of.
std::vector<Frames> decoded_frames(const fs::path& file, std::string& errors) {
  const fs::path log = file.string() + ".log";
  const Command digest =
      run("ffmpeg -v error -copyts -i " + quoted(file) + " -f framemd5 - 2>" + quoted(log));
  errors = contents(log);
  std::vector<Frames> streams;
  std::vector<double> timebases;
  std::istringstream lines(digest.output);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("#tb ", 0) == 0) {
      const std::size_t colon = line.find(": ");
      const std::size_t slash = line.find('/');
      timebases.push_back(std::atof(line.c_str() + colon + 2) /
                          std::atof(line.c_str() + slash + 1));
      streams.emplace_back();
    }
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> field;
    std::istringstream columns(line);
    for (std::string column; std::getline(columns, column, ',');) field.push_back(column);
    const auto index = static_cast<std::size_t>(std::atoi(field[0].c_str()));
    if (field.size() != 6 || index >= streams.size()) continue;
    Frames& frames = streams[index];
    frames.lines += field[2] + field[5] + "\n";
    frames.count += 1;
    const double pts = std::atof(field[2].c_str());
    frames.start = std::min(frames.start, pts * timebases[index]);
    frames.end = std::max(frames.end, (pts + std::atof(field[3].c_str())) * timebases[index]);
  }
  return streams;
}

// "" when `a` and `b` hold the same lines, else the first line where they part.
std::string first_difference(const std::string& a, const std::string& b) {
  std::istringstream left(a), right(b);
  std::string l, r;
  for (int line = 1;; ++line) {
    const bool more_left = static_cast<bool>(std::getline(left, l));
    const bool more_right = static_cast<bool>(std::getline(right, r));
    if (!more_left && !more_right) return "";
    if (!more_left || !more_right || l != r) {
      return "line " + std::to_string(line) + ": '" + l + "' vs '" + r + "'";
    }
  }
}

class FfmpegJoinTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (run("ffmpeg -version >/dev/null 2>&1 && ffprobe -version >/dev/null 2>&1").status != 0) {
      return;
    }
    dir_ = fs::temp_directory_path() / ("indir_mp4_join_" + std::to_string(std::random_device()()));
    fs::create_directories(dir_);
    // High profile with two B-frames (superfast keeps them; ultrafast and zerolatency do not),
    // a keyframe every half second so fragmented copies have several fragments.
    const std::string h264 =
        " -pix_fmt yuv420p -c:v libx264 -profile:v high -bf 2 -preset superfast";
    make("-f lavfi -i testsrc2=size=1280x720:rate=30 -t 1" + h264 + " -g 15", "p720.mp4");
    make("-f lavfi -i testsrc2=size=1920x1080:rate=60 -t 1" + h264 + " -g 30", "p1080.mp4");
    make("-f lavfi -i sine=frequency=440:sample_rate=48000 -t 1 -c:a aac", "sound.m4a");
    for (const char* source : {"p720.mp4", "p1080.mp4", "sound.m4a"}) make_mp4_layouts(source);
    for (const char* source : {"p720.mp4", "p1080.mp4", "sound.m4a"}) make_dash_single(source);
    for (const char* source : {"p720.mp4", "p1080.mp4"}) make_late_piece(source);
  }

  // Copies of `source` in each layout ffmpeg's mp4 muxer writes, named "<layout>-<source>".
  static void make_mp4_layouts(const std::string& source) {
    const std::string in = "-i " + quoted(dir_ / source) + " -c copy -f mp4 -movflags ";
    const std::string frag = "frag_keyframe+empty_moov+default_base_moof";
    make(in + frag, "moof-" + source);
    make(in + frag + "+dash+global_sidx", "sidx-" + source);
    make(in + frag + "+negative_cts_offsets", "negative-" + source);
    make(in + "+dash", "dash-" + source);
    make(in + "frag_keyframe+empty_moov", "explicit-" + source);
    make(in + "cmaf", "cmaf-" + source);
  }

  // The file ffmpeg's DASH muxer writes in single-file mode: "single-<source>".
  static void make_dash_single(const std::string& source) {
    make("-i " + quoted(dir_ / source) +
             " -c copy -f dash -single_file 1 -single_file_name single-" + source,
         "single.mpd");
  }

  // The second half-second piece of a stream the DASH muxer cut in pieces, after the header of
  // the first: "late-<source>".
  static void make_late_piece(const std::string& source) {
    make("-i " + quoted(dir_ / source) + " -c copy -f dash -seg_duration 0.5 -init_seg_name init-" +
             source + " -media_seg_name 'piece$Number$-" + source + "'",
         "pieces.mpd");
    concatenate({"init-" + source, "piece2-" + source}, "late-" + source);
  }

  static void TearDownTestSuite() {
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  void SetUp() override {
    if (dir_.empty()) GTEST_SKIP() << "ffmpeg and ffprobe are not on PATH";
  }

  static void make(const std::string& arguments, const std::string& name) {
    const Command made = run("cd " + quoted(dir_) + " && ffmpeg -v error -y " + arguments + " " +
                             quoted(fs::path(name)) + " 2>&1");
    ASSERT_EQ(made.status, 0) << made.output;
  }

  static void concatenate(const std::vector<std::string>& parts, const std::string& name) {
    std::string command = "cat";
    for (const std::string& part : parts) command += " " + quoted(dir_ / part);
    ASSERT_EQ(run(command + " > " + quoted(dir_ / name)).status, 0);
  }

  // A source's frames, decoded once however many cases use them.
  static const Frames& source_frames(const std::string& name) {
    static std::map<std::string, Frames> decoded;
    if (decoded.count(name) == 0) {
      std::string errors;
      const std::vector<Frames> streams = decoded_frames(dir_ / name, errors);
      decoded[name] = streams.empty() ? Frames() : streams[0];
    }
    return decoded[name];
  }

  static fs::path dir_;
};

fs::path FfmpegJoinTest::dir_;

// How many pictures GStreamer's demuxer and H.264 decoder hand on from `file`: each frame that
// reaches the sink is one "chain" of its last message. -1 when the pipeline fails.
int gstreamer_frames(const fs::path& file) {
  const Command decoded = run("gst-launch-1.0 -v filesrc location=" + quoted(file) +
                              " ! qtdemux name=demux demux.video_0 ! h264parse ! avdec_h264"
                              " ! fakesink name=frames silent=false sync=false 2>&1");
  if (decoded.status != 0) return -1;
  int frames = 0;
  const std::string chain = "GstFakeSink:frames: last-message = chain";
  for (std::size_t at = 0; (at = decoded.output.find(chain, at)) != std::string::npos; ++at) {
    ++frames;
  }
  return frames;
}

bool have_gstreamer() {
  return run("for element in qtdemux h264parse avdec_h264 fakesink; do"
             " gst-inspect-1.0 $element >/dev/null 2>&1 || exit 1; done")
             .status == 0;
}

// One picture source joined with one sound source.
struct JoinCase {
  const char* name;
  const char* picture;
  const char* sound;
  std::size_t frames;  // pictures the source holds
  // Whose frame times the joined picture and sound must have, when not their source's. ffmpeg
  // reads some fragmented layouts off by a frame: a picture with negative composition offsets
  // as if each frame showed that much later, a sound's priming as if it played. The plain file
  // such a source was copied from holds the times its boxes say.
  const char* picture_times = nullptr;
  const char* sound_times = nullptr;
};

// Joins `c` and checks it three ways: our reader finds every sample again; ffprobe finds two
// streams placed and as long as the sources' frames say; ffmpeg decodes it without a word and
// gets the sources' frames, each at its time.
void expect_joins_like_its_sources(const fs::path& dir, const JoinCase& c,
                                   const Frames& picture_frames, const Frames& sound_frames) {
  const fs::path joined_path = dir / (std::string("joined-") + c.picture);
  {
    Mp4FileSource picture(dir / c.picture);
    Mp4FileSource sound(dir / c.sound);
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
  std::string warnings;
  std::map<std::string, Stream> joined = probe(joined_path, &warnings);
  EXPECT_EQ(warnings, "");
  const Stream sound = probe(dir / (c.sound_times != nullptr ? c.sound_times : c.sound))["audio"];

  ASSERT_EQ(joined.size(), 2u);
  EXPECT_EQ(joined["video"].codec, "h264");
  EXPECT_EQ(joined["audio"].codec, "aac");
  constexpr double kMillisecond = 0.001;
  EXPECT_NEAR(joined["video"].start, picture_frames.start, kMillisecond);
  EXPECT_NEAR(joined["video"].start + joined["video"].duration, picture_frames.end, kMillisecond);
  EXPECT_NEAR(joined["audio"].start, sound.start, kMillisecond);
  EXPECT_NEAR(joined["audio"].duration, sound.duration, kMillisecond);
  std::string errors;
  const std::vector<Frames> streams = decoded_frames(joined_path, errors);
  EXPECT_EQ(errors.substr(0, 1000), "");
  ASSERT_EQ(streams.size(), 2u);
  EXPECT_EQ(streams[0].count, c.frames);
  EXPECT_EQ(first_difference(streams[0].lines, picture_frames.lines), "");
  EXPECT_EQ(first_difference(streams[1].lines, sound_frames.lines), "");
}

// Every layout the tests make: ffmpeg's mp4 muxer's six, the DASH muxer's, pieces, plain files.
const std::vector<JoinCase>& join_cases() {
  static const std::vector<JoinCase> cases = {
      {"fragments counting from the moof", "moof-p720.mp4", "moof-sound.m4a", 30},
      {"one sidx up front", "sidx-p720.mp4", "sidx-sound.m4a", 30},
      {"dash-like, a sidx per fragment", "dash-p720.mp4", "dash-sound.m4a", 30},
      {"explicit base data offsets", "explicit-p720.mp4", "explicit-sound.m4a", 30},
      {"cmaf", "cmaf-p720.mp4", "cmaf-sound.m4a", 30, "p720.mp4"},
      {"the dash muxer's single file", "single-p720.mp4", "single-sound.m4a", 30, nullptr,
       "sound.m4a"},
      {"negative composition offsets", "negative-p720.mp4", "moof-sound.m4a", 30, "p720.mp4"},
      {"a piece that starts half a second in", "late-p720.mp4", "moof-sound.m4a", 15},
      {"plain files with edit lists", "p720.mp4", "sound.m4a", 30},
      {"a plain and a fragmented one", "p720.mp4", "sidx-sound.m4a", 30},
      {"1080p60, the dash muxer's single file", "single-p1080.mp4", "single-sound.m4a", 60, nullptr,
       "sound.m4a"},
      {"1080p60, a piece that starts half a second in", "late-p1080.mp4", "moof-sound.m4a", 30},
      {"1080p60, fragments counting from the moof", "moof-p1080.mp4", "moof-sound.m4a", 60},
  };
  return cases;
}

TEST_F(FfmpegJoinTest, JoinedFilePlaysLikeItsSources) {
  for (const JoinCase& c : join_cases()) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(source_frames(c.picture).count, c.frames);
    expect_joins_like_its_sources(
        dir_, c, source_frames(c.picture_times != nullptr ? c.picture_times : c.picture),
        source_frames(c.sound_times != nullptr ? c.sound_times : c.sound));
  }
}

// GStreamer shows only what a track's length covers: without an edit list a picture with B-frames,
// its first frame shown late, lost its last two frames there (58 of 60).
TEST_F(FfmpegJoinTest, GStreamerDecodesEveryPicture) {
  if (!have_gstreamer())
    GTEST_SKIP() << "GStreamer's qtdemux, h264parse and avdec_h264 are missing";
  for (const JoinCase& c : join_cases()) {
    SCOPED_TRACE(c.name);
    const fs::path joined = dir_ / (std::string("gst-") + c.picture);
    {
      Mp4FileSource picture(dir_ / c.picture);
      Mp4FileSource sound(dir_ / c.sound);
      Mp4FileSink out(joined);
      join_picture_and_sound(picture, sound, out);
    }
    EXPECT_EQ(gstreamer_frames(joined), static_cast<int>(c.frames));
  }
}

// The title and channel the join is given are what players show: ffmpeg reads them as the file's
// title and artist, GStreamer as its title and artist tags; every letter and emoji kept.
TEST_F(FfmpegJoinTest, PlayersShowTheTitleAndChannel) {
  const std::string title = "Çılgın Türk müziği 🎵🔥 — İstanbul'da ğüşiöç";
  const std::string channel = "Şarkıcı Ayşe 🎤";
  const fs::path joined = dir_ / "tagged.mp4";
  {
    Mp4FileSource picture(dir_ / "moof-p720.mp4");
    Mp4FileSource sound(dir_ / "moof-sound.m4a");
    Mp4FileSink out(joined);
    JoinOptions options;
    options.title = title;
    options.channel = channel;
    join_picture_and_sound(picture, sound, out, options);
  }
  const Command probe =
      run("ffprobe -v error -show_entries format_tags=title,artist -of "
          "default=noprint_wrappers=1 " +
          quoted(joined));
  EXPECT_EQ(probe.output, "TAG:title=" + title + "\nTAG:artist=" + channel + "\n");
  if (!have_gstreamer()) GTEST_SKIP() << "GStreamer is missing";
  // GStreamer prints tags in the locale's encoding: a machine without one would show '?'.
  const Command discovered =
      run("LC_ALL=C.UTF-8 gst-discoverer-1.0 -v " + quoted(joined) + " 2>&1");
  EXPECT_NE(discovered.output.find("title: " + title + "\n"), std::string::npos)
      << discovered.output;
  EXPECT_NE(discovered.output.find("artist: " + channel + "\n"), std::string::npos)
      << discovered.output;
}

}  // namespace

}  // namespace indir
