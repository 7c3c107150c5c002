/*
 * Builds finished MP4s in memory by joining picture and sound fixtures, then checks what the
 * reader says of them whole, and of copies damaged in one way each. A second group hands the
 * reader sources whose bytes are computed on demand, so a huge file needs no memory and the bytes
 * asked for can be counted. Damage is done at fixed distances from a box's start, so the helper
 * that finds boxes underlies most cases.
 */
#include "mp4/mp4_probe.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "mp4/mp4_join.h"
#include "mp4/mp4_test_fixtures.h"

namespace indir {
namespace {

using mp4_fixtures::MemorySource;
using mp4_fixtures::put_u32;

struct StringSink : Mp4Sink {
  void write(const char* data, std::size_t size) override { bytes.append(data, size); }
  std::string bytes;
};

std::string joined_file(const JoinOptions& options = {}) {
  MemorySource picture(mp4_fixtures::fragmented({TrackKind::kPicture}).bytes);
  MemorySource sound(mp4_fixtures::fragmented({TrackKind::kSound}).bytes);
  StringSink out;
  join_picture_and_sound(picture, sound, out, options);
  return out.bytes;
}

// Where the `n`th (from 0) box of `type` starts in `bytes`.
std::size_t nth_box(const std::string& bytes, std::string_view type, int n) {
  // Finds the four type letters wherever they stand, so the box must exist and the letters must
  // not turn up earlier in other data. The box starts 4 bytes before them, at its size field.
  std::size_t at = bytes.find(type);
  while (n-- > 0) at = bytes.find(type, at + 1);
  return at - 4;
}

std::optional<SavedMp4> probe(std::string bytes) {
  MemorySource source(std::move(bytes));
  return read_saved_mp4(source);
}

// A finished file tells its picture and the video it is; one cut short anywhere, grown by stray
// bytes, or that is not both the picture and the sound, is no saved video.
TEST(ReadSavedMp4, TellsAFinishedFileFromABrokenOne) {
  JoinOptions tags;
  // The title names 1080p60 while the picture is 360p36, so a label taken from the title instead
  // of the tracks would show.
  tags.title = "Merdiven listesi: 1080p60 🎬";
  tags.channel = "Kanal Ş";
  const std::string whole = joined_file(tags);
  const std::optional<SavedMp4> saved = probe(whole);
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->picture, (PictureGrade{360, 36}));  // 3 frames in 1280 of 15360 ticks
  EXPECT_EQ(saved->label, "360p36");
  EXPECT_EQ(saved->tags.title, tags.title);
  EXPECT_EQ(saved->tags.channel, tags.channel);
  EXPECT_EQ(complete_mp4_picture(*std::make_unique<MemorySource>(whole)), saved->picture);
  EXPECT_EQ(probe(joined_file())->tags.title, "");

  using Damage = std::function<void(std::string&)>;
  // Index 1 is the sound's table, the picture's being 0. In stco and stts, byte 16 begins the
  // first entry, after size, type, version with flags, and count, 4 bytes each; in stsz it is the
  // sample count, after the fixed size at 12.
  const std::size_t sound_stco = nth_box(whole, "stco", 1);
  const struct {
    const char* name;
    Damage damage;
  } broken[] = {
      {"cut in the mdat", [](std::string& b) { b.pop_back(); }},
      {"cut in the moov", [](std::string& b) { b.resize(100); }},
      {"stray bytes after the mdat", [](std::string& b) { b += "xx"; }},
      {"empty", [](std::string& b) { b.clear(); }},
      {"the sound's last chunk past the mdat, in a box after it",
       [&](std::string& b) {
         // Points at the body of the free box appended next: b.size() is still the old end here,
         // and 8 skips the new header. The offset is thus inside the file but in no mdat.
         put_u32(b, sound_stco + 16, static_cast<std::uint32_t>(b.size() + 8));
         // The literal is split because \x40 would otherwise take the f of free as another hex
         // digit. The length 8 is needed since the text starts with a zero byte. 0x40 is 64: 8 of
         // header and 56 of body.
         b += std::string(
                  "\0\0\0\x40"
                  "free",
                  8) +
              std::string(56, '\0');
       }},
      {"the picture's chunk in the moov",
       [](std::string& b) { put_u32(b, nth_box(b, "stco", 0) + 16, 40); }},
      {"a picture without sound",
       [](std::string& b) { b.replace(nth_box(b, "trak", 1) + 4, 4, "free"); }},
      {"zeros where the picture begins",
       [](std::string& b) {
         const std::size_t first = read_be<4>(b.data() + nth_box(b, "stco", 0) + 16);
         // Five bytes are the most the first-sample check reads: a length of up to 4 and the NAL
         // header. A zero length is refused.
         b.replace(first, 5, 5, '\0');
       }},
      {"a sample entry without its configuration",
       [](std::string& b) { b.replace(b.find("esds"), 4, "free"); }},
      {"chunks holding more samples than stsz lists",
       [](std::string& b) { put_u32(b, nth_box(b, "stsz", 1) + 16, 2); }},
      {"stts timing more samples than stsz lists",
       [](std::string& b) { put_u32(b, nth_box(b, "stts", 1) + 16, 3); }},
  };
  for (const auto& c : broken) {
    SCOPED_TRACE(c.name);
    // A fresh copy for each case, so damages never add up.
    std::string bytes = whole;
    c.damage(bytes);
    EXPECT_FALSE(probe(bytes).has_value());
  }
  const struct {
    const char* name;
    std::string bytes;
  } not_saved[] = {
      {"only sound", mp4_fixtures::fragmented({TrackKind::kSound}).bytes},
      {"the site's picture-only stream", mp4_fixtures::fragmented({TrackKind::kPicture}).bytes},
  };
  for (const auto& c : not_saved) EXPECT_FALSE(probe(c.bytes).has_value()) << c.name;
}

// A source made up as it is read, counting what is read of it.
class MadeUpSource : public Mp4Source {
 public:
  MadeUpSource(std::uint64_t size, std::function<char(std::uint64_t)> byte_at)
      : size_(size), byte_at_(std::move(byte_at)) {}
  std::uint64_t size() const override { return size_; }
  void read_at(std::uint64_t offset, char* data, std::size_t size) override {
    // Testing the offset first keeps the subtraction from wrapping. The reader turns only
    // MediaFormatError into an empty result.
    if (offset > size_ || size > size_ - offset) throw StorageError("dışarısı");
    read += size;
    for (std::size_t i = 0; i < size; ++i) data[i] = byte_at_(offset + i);
  }
  std::uint64_t read = 0;

 private:
  std::uint64_t size_;
  std::function<char(std::uint64_t)> byte_at_;
};

// Files that claim much cost little: 64 MiB of 8-byte boxes (461 MiB and 3.6 s before), and a
// moov listing 9,999,000 one-byte pictures over 10 MB of zeros (280 MiB before), each read for
// a few KiB.
TEST(ReadSavedMp4, FilesThatClaimMuchCostLittle) {
  // Every 8 bytes make an empty free box of size 8, over 8 million in all. The reader stops after
  // 1024, so the 64 KiB limit below allows 64 bytes a box.
  MadeUpSource tiny_boxes(64ull << 20, [](std::uint64_t at) {
    return at % 8 < 4 ? (at % 8 == 3 ? '\x08' : '\0') : "free"[at % 8 - 4];
  });
  EXPECT_FALSE(read_saved_mp4(tiny_boxes).has_value());
  EXPECT_LT(tiny_boxes.read, 64u << 10);

  std::string head = joined_file();
  const std::size_t mdat = nth_box(head, "mdat", 0);
  constexpr std::uint32_t kClaimed = 9'999'000;
  const std::size_t stsz = nth_box(head, "stsz", 0);
  // With a fixed size of 1, stsz needs no entry per sample, and the chunk's length comes from one
  // multiplication, 9,999,000 × 1.
  put_u32(head, stsz + 12, 1);
  put_u32(head, stsz + 16, kClaimed);
  put_u32(head, nth_box(head, "stsc", 0) + 20, kClaimed);
  // One less than claimed: three pictures lasting 1280 ticks cannot all last equally long, so a
  // later run adds its own count to this one.
  put_u32(head, nth_box(head, "stts", 0) + 16, kClaimed - 1);
  put_u32(head, mdat, kClaimed + 100);
  head.resize(mdat + 8 + 100);
  MadeUpSource zeros(mdat + 8ull + kClaimed + 100, [&](std::uint64_t at) {
    return at < head.size() ? head[static_cast<std::size_t>(at)] : '\0';
  });
  EXPECT_FALSE(read_saved_mp4(zeros).has_value());
  EXPECT_LT(zeros.read, 64u << 10);
}

}  // namespace
}  // namespace indir
