/*
 * Feeds in-memory MP4 files to read_track and compares what comes back, either the sample list or
 * the text of a MediaFormatError. The fixture helpers build a fragmented file along with the
 * samples it should yield, and MemorySource hands its bytes to the reader. Good layouts are tried
 * first, then single damages with their expected messages, and at the end a deeply nested moov and
 * a sweep over every byte. The damages patch bytes at fixed distances from a box's start, so they
 * depend on the exact box layout the fixtures write.
 */
#include "mp4/mp4_track.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/errors.h"
#include "mp4/mp4_test_fixtures.h"

namespace indir {

namespace {

using mp4_fixtures::Base;
using mp4_fixtures::box_at;
using mp4_fixtures::FragmentedOptions;
using mp4_fixtures::MemorySource;
using mp4_fixtures::put_u32;

// Turns a list into text so that a mismatch prints both lists in full. A sync sample of 40 bytes
// at offset 100 with duration 512 and no composition offset reads "[@100 40B d512 c0 sync]". The
// description index is not part of the text.
std::string show(const std::vector<Mp4Sample>& samples) {
  std::string text;
  for (const Mp4Sample& s : samples) {
    text += "[@" + std::to_string(s.offset) + " " + std::to_string(s.size) + "B d" +
            std::to_string(s.duration) + " c" + std::to_string(s.composition_offset) +
            (s.sync ? " sync]" : "]");
  }
  return text;
}

TEST(ReadTrackTest, FindsFragmentSamplesWhereverTheirDataOffsetsCount) {
  // The options give the track kind, how tfhd sets its base, whether another track's traf comes
  // first, and whether the samples are split over two runs. Together the rows reach each way
  // read_tfhd picks a base, and the data_end that carries a position from one run or traf to the
  // next.
  const struct {
    const char* name;
    FragmentedOptions options;
  } cases[] = {
      {"from the moof", {TrackKind::kPicture, Base::kMoof, false, false}},
      {"from an explicit base", {TrackKind::kPicture, Base::kExplicit, false, false}},
      {"no flag, first traf: from the moof", {TrackKind::kPicture, Base::kNone, false, false}},
      {"no flag, second traf: after the first's data",
       {TrackKind::kPicture, Base::kNone, true, false}},
      {"another track's traf first, from the moof", {TrackKind::kSound, Base::kMoof, true, false}},
      {"a run without data offset goes on after the run before",
       {TrackKind::kPicture, Base::kExplicit, false, true}},
      {"no flag, two trafs, two runs", {TrackKind::kSound, Base::kNone, true, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const mp4_fixtures::Fixture fixture = mp4_fixtures::fragmented(c.options);
    MemorySource source(fixture.bytes);
    const Mp4Track track = read_track(source, c.options.kind);
    // The expected list comes from the fixture, which knows where it put the bytes, so a wrong
    // base shows up as shifted offsets.
    EXPECT_EQ(show(track.samples), show(fixture.samples));
    EXPECT_EQ(track.id, 1u);
    EXPECT_EQ(track.timescale, 15360u);
    ASSERT_EQ(track.sample_entries.size(), 1u);
    // An entry is kept as a whole box: bytes 0 to 3 are its size and bytes 4 to 7 its type.
    EXPECT_EQ(track.sample_entries[0].substr(4, 4),
              c.options.kind == TrackKind::kPicture ? "avc1" : "mp4a");
  }
}

// A second fragment after the first, the same samples again: its offsets count from its moof.
void append_second_fragment(std::string& b) { b += b.substr(box_at(b, "moof")); }

// Each case damages a good fragmented file (a picture unless its options say otherwise);
// reading must throw MediaFormatError naming the fault.
TEST(ReadTrackTest, RefusesMalformedSources) {
  using Damage = std::function<void(std::string&)>;
  // `field` counts from the start of the box, header included: 0 overwrites the size, 8 the
  // version and flags. The box is looked up when the damage runs, because the file does not exist
  // while the table is built. Capturing the string_view by copy is enough as long as `box` is a
  // literal.
  const auto set_u32 = [](std::string_view box, std::size_t field, std::uint32_t value) {
    return Damage([=](std::string& b) { put_u32(b, box_at(b, box) + field, value); });
  };
  // For rows whose fault is already built in through the options.
  const Damage keep = [](std::string&) {};
  const FragmentedOptions picture;
  FragmentedOptions other_track_first;
  other_track_first.other_track_first = true;
  const FragmentedOptions sound{TrackKind::kSound};
  // Replaces the body of the avcC box. A literal passed here ends at its first zero byte.
  const auto avcc = [](std::string body) {
    FragmentedOptions options;
    options.config = std::move(body);
    return options;
  };
  // Where the trun's data offset and its samples' fields sit, from the start of the box.
  constexpr std::size_t kDataOffset = 16;
  // Size, type, version with flags, and count take 4 bytes each, which puts the count at 12, the
  // data offset at 16 and the first sample at 20.
  constexpr std::size_t kSample = 20;
  // Duration, size, flags and composition offset, 4 bytes each, so a sample's size sits 4 bytes
  // into its entry.
  constexpr std::size_t kSampleBytes = 16;
  // `expected` needs to be just a part of the message. Renaming a box to "free" keeps its length,
  // so everything behind it stays in place and the reader simply does not find that box.
  const struct {
    const char* name;
    FragmentedOptions options;
    Damage damage;
    const char* expected;
  } cases[] = {
      {"cut inside the mdat", picture, [](std::string& b) { b.resize(b.size() - 3); },
       "görüntü dosyası bozuk: örnek verisi dosyanın dışında"},
      {"cut inside the moov", picture, [](std::string& b) { b.resize(box_at(b, "trak")); },
       "moov kutusu dosyanın dışına taşıyor"},
      {"mdat larger than the file", picture, set_u32("mdat", 0, 0x7fffffff),
       "mdat kutusu dosyanın dışına taşıyor"},
      {"a few bytes after the last box", picture, [](std::string& b) { b += "abc"; },
       "sonunda yarım bir kutu var"},
      {"child larger than its parent", picture, set_u32("tkhd", 0, 0x7fff),
       "tkhd kutusu üst kutusunun dışına taşıyor"},
      {"child smaller than a header", picture, set_u32("tkhd", 0, 5), "tkhd kutusu üst kutusunun"},
      {"64-bit size smaller than its header", picture,
       [](std::string& b) { b.insert(0, std::string("\0\0\0\1free\0\0\0\0\0\0\0\4", 16)); },
       "free kutusu kısa"},
      {"trun count beyond its entries", picture, set_u32("trun", 12, 0x7fffffff),
       "trun kutusu kısa"},
      {"trun count beyond the file, default sizes", other_track_first,
       set_u32("trun", 12, 0x7fffffff), "örnek verisi dosyanın dışında"},
      {"trun data offset past the end", picture, set_u32("trun", kDataOffset, 0x7fffff00),
       "trun kutusu dosyanın dışını gösteriyor"},
      {"sample size past the end", picture, set_u32("trun", kSample + 4, 0x10000),
       "dosyanın dışında"},
      {"stsz count beyond its entries", picture, set_u32("stsz", 16, 0x7fffffff),
       "stsz kutusu kısa"},
      {"stsz count of fixed-size samples beyond the file", picture,
       [](std::string& b) {
         // A nonzero fixed size means no per-sample entries follow, so the box length cannot
         // expose the count; check_sample_count has to refuse it before the list is resized.
         put_u32(b, box_at(b, "stsz") + 12, 1);
         put_u32(b, box_at(b, "stsz") + 16, 0xffffffff);
       },
       "örnek sayısı çok büyük"},
      {"no moov", picture, [](std::string& b) { b.replace(box_at(b, "moov") + 4, 4, "free"); },
       "moov kutusu yok"},
      {"no moof", picture, [](std::string& b) { b.replace(box_at(b, "moof") + 4, 4, "free"); },
       "izde hiç örnek yok"},
      {"hevc, not H.264", picture,
       [](std::string& b) { b.replace(box_at(b, "avc1") + 4, 4, "hev1"); },
       "görüntü dosyasında H.264 görüntü izi yok"},
      {"no tkhd", picture, [](std::string& b) { b.replace(box_at(b, "tkhd") + 4, 4, "free"); },
       "tkhd kutusu yok"},
      {"zero timescale", picture, set_u32("mdhd", 20, 0), "mdhd kutusu zaman ölçeği sıfır"},
      {"trex names a sample entry the stsd lacks", picture, set_u32("trex", 16, 2),
       "örnek tanımı stsd'de yok"},
      // No real sample is empty, and none shares its bytes with another.
      {"an empty sample", picture, set_u32("trun", kSample + 4, 0),
       "görüntü dosyası bozuk: içi boş bir örnek var"},
      {"a second moof naming the first one's samples", picture,
       [](std::string& b) {
         const std::size_t moof = box_at(b, "moof");
         // The copy is taken before the offset is patched. Once it is inserted, the mdat lies
         // `size` bytes further on: the first moof needs its data offset raised by `size`, while
         // the copy, itself `size` bytes later, reaches the same samples with the old value.
         const auto size = static_cast<std::uint32_t>(read_be<4>(b.data() + moof));
         const std::string copy = b.substr(moof, size);
         const std::size_t offset = box_at(b, "trun") + kDataOffset;
         put_u32(b, offset, static_cast<std::uint32_t>(read_be<4>(b.data() + offset)) + size);
         b.insert(moof + size, copy);
       },
       "görüntü dosyası bozuk: örnekler aynı baytları birden çok kez gösteriyor"},
      // Samples lie inside an mdat.
      {"a sample running into the next moof", picture,
       [&](std::string& b) {
         // The extra fragment keeps the longer sample inside the file; without it check_in_file
         // would refuse the sample first, with another message.
         append_second_fragment(b);
         // The size field of the third sample, at 20 + 2 * 16 + 4 = 56 from the start of the first
         // trun.
         put_u32(b, box_at(b, "trun") + kSample + 2 * kSampleBytes + 4, 4 + 8);
       },
       "görüntü dosyası bozuk: örnek verisi bir mdat kutusunun dışında"},
      {"a run whose data offset points into the moov", picture,
       set_u32("trun", kDataOffset, static_cast<std::uint32_t>(-100)),
       "görüntü dosyası bozuk: örnek verisi bir mdat kutusunun dışında"},
      // Sample entries carry what a decoder needs.
      {"avc1 without avcC", picture,
       [](std::string& b) { b.replace(box_at(b, "avcC") + 4, 4, "free"); },
       "görüntü dosyası bozuk: avc1 örnek tanımında avcC kutusu yok"},
      {"a 3-byte avcC", avcc("\x01\x4d\x40"), keep, "görüntü dosyası bozuk: avcC kutusu kısa"},
      {"mp4a without esds", sound,
       [](std::string& b) { b.replace(box_at(b, "esds") + 4, 4, "free"); },
       "ses dosyası bozuk: mp4a örnek tanımında esds kutusu yok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each case, so damages do not add up.
    std::string bytes = mp4_fixtures::fragmented(c.options).bytes;
    c.damage(bytes);
    MemorySource source(bytes);
    try {
      read_track(source, c.options.kind);
      ADD_FAILURE() << "no error";
    } catch (const MediaFormatError& e) {
      // An exception of another type is not caught here and fails the test as well.
      EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
    }
  }
}

TEST(ReadTrackTest, AskedForTheOtherKindFindsNoTrack) {
  MemorySource picture(mp4_fixtures::fragmented().bytes);
  EXPECT_THROW(
      {
        try {
          read_track(picture, TrackKind::kSound);
        } catch (const MediaFormatError& e) {
          // Checks the text, then rethrows so that the outer EXPECT_THROW can check the type.
          EXPECT_STREQ(e.what(), "ses dosyasında AAC ses izi yok");
          throw;
        }
      },
      MediaFormatError);
}

// A moov nested a hundred thousand boxes deep must be refused, not followed down the stack.
TEST(ReadTrackTest, DeepNestingIsNoTrack) {
  constexpr int kDepth = 100000;
  std::string nested;
  for (int depth = 0; depth < kDepth; ++depth) {
    // Each size covers the box and all those inside it: 800000 for the outermost, 8 for the
    // innermost, which is a bare header. read_trak opens the trak and its mdia, finds no hdlr
    // there and goes no deeper.
    append_be<4>(nested, 8 * (kDepth - depth));
    nested += depth % 2 == 0 ? "trak" : "mdia";
  }
  BoxWriter w;
  w.begin("moov");
  w.begin_full("mvhd", 0, 0);
  w.zeros(8);
  // The timescale must not be zero: mvhd is read before any trak, and a zero would throw the same
  // exception type without the nesting being looked at.
  w.u32(1000);
  w.zeros(84);
  w.end();
  w.bytes(nested);
  w.end();
  MemorySource source(w.data());
  EXPECT_THROW(read_track(source, TrackKind::kPicture), MediaFormatError);
}

// Every cut and every changed byte of a good file either still reads or throws MediaFormatError:
// never a crash, a hang or a huge allocation (run under the sanitizers).
TEST(ReadTrackTest, SurvivesEveryCutAndEveryChangedByte) {
  // Another track's traf, split runs and no base flag make positions depend on the data read
  // before, so one changed byte can move much of what follows.
  FragmentedOptions options;
  options.other_track_first = true;
  options.split_runs = true;
  options.base = Base::kNone;
  const std::string good = mp4_fixtures::fragmented(options).bytes;
  // Both outcomes are accepted, a track or a MediaFormatError; anything else that is thrown leaves
  // the lambda and fails the test.
  const auto read = [](std::string bytes) {
    MemorySource source(std::move(bytes));
    try {
      read_track(source, TrackKind::kPicture);
    } catch (const MediaFormatError&) {
    }
  };
  for (std::size_t i = 0; i < good.size(); ++i) {
    // Cuts run from the empty file to one byte short of the whole.
    read(good.substr(0, i));
    // These make a field's bytes zero, small, large but positive, or negative when read as signed.
    // Each change starts from a fresh copy, so just one byte differs from the good file.
    for (char value : {'\0', '\x01', '\x7f', '\xff'}) {
      std::string changed = good;
      changed[i] = value;
      read(changed);
    }
  }
}

}  // namespace

}  // namespace indir
