/*
 * Runs read_track on sources built in memory, checking that good files give the right samples and
 * bad ones SiteError. The good-file test compares what is read with the sample list the fixture
 * supplies beside its bytes. The refusal tests damage such a file, ask it for the other kind of
 * track, or build a moov by hand. The last test sweeps through cuts and changed bytes, where
 * reading may succeed or throw SiteError but nothing else.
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

// Puts the whole list in one string, so a failed comparison prints both lists in full. A sync
// sample of 20 bytes at 100, lasting 512 with no composition offset, becomes "[@100 20B d512 c0
// sync]". `description` is left out, so a difference there goes unseen.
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
    EXPECT_EQ(show(track.samples), show(fixture.samples));
    EXPECT_EQ(track.id, 1u);
    EXPECT_EQ(track.timescale, 15360u);
    // An ASSERT, because the next check indexes the list and must not run when it is empty.
    ASSERT_EQ(track.sample_entries.size(), 1u);
    // A box opens with its 4-byte size, so the type is the four characters after that.
    EXPECT_EQ(track.sample_entries[0].substr(4, 4),
              c.options.kind == TrackKind::kPicture ? "avc1" : "mp4a");
  }
}

// Each case damages a good fragmented picture file; reading must throw SiteError naming the fault.
TEST(ReadTrackTest, RefusesMalformedSources) {
  using Damage = std::function<void(std::string&)>;
  // `field` counts bytes from the start of the box: 0 is its size, 4 its type, and in trun 12 is
  // the sample count and 16 the data offset. The lambda keeps a copy of the string_view, not of
  // the letters, so `box` must outlive it, as the literals below do.
  const auto set_u32 = [](std::string_view box, std::size_t field, std::uint32_t value) {
    return Damage([=](std::string& b) { put_u32(b, box_at(b, box) + field, value); });
  };
  // `expected` need only be a part of the message. Renaming a box to free hides it without moving
  // a byte, so the other sizes and offsets still hold. In the 64-bit case a size of 1 announces an
  // 8-byte size after the type; that one says 4, less than the 16 bytes of the header itself.
  const struct {
    const char* name;
    bool other_track_first;
    Damage damage;
    const char* expected;
  } cases[] = {
      {"cut inside the mdat", false, [](std::string& b) { b.resize(b.size() - 3); },
       "görüntü dosyası bozuk: örnek verisi dosyanın dışında"},
      {"cut inside the moov", false, [](std::string& b) { b.resize(box_at(b, "trak")); },
       "moov kutusu dosyanın dışına taşıyor"},
      {"mdat larger than the file", false, set_u32("mdat", 0, 0x7fffffff),
       "mdat kutusu dosyanın dışına taşıyor"},
      {"a few bytes after the last box", false, [](std::string& b) { b += "abc"; },
       "sonunda yarım bir kutu var"},
      {"child larger than its parent", false, set_u32("tkhd", 0, 0x7fff),
       "tkhd kutusu üst kutusunun dışına taşıyor"},
      {"child smaller than a header", false, set_u32("tkhd", 0, 5), "tkhd kutusu üst kutusunun"},
      {"64-bit size smaller than its header", false,
       [](std::string& b) { b.insert(0, std::string("\0\0\0\1free\0\0\0\0\0\0\0\4", 16)); },
       "free kutusu kısa"},
      {"trun count beyond its entries", false, set_u32("trun", 12, 0x7fffffff), "trun kutusu kısa"},
      {"trun count beyond the file, default sizes", true, set_u32("trun", 12, 0x7fffffff),
       "örnek verisi dosyanın dışında"},
      {"trun data offset past the end", false, set_u32("trun", 16, 0x7fffff00),
       "trun kutusu dosyanın dışını gösteriyor"},
      {"sample size past the end", false, set_u32("trun", 24, 0x10000), "dosyanın dışında"},
      {"stsz count beyond its entries", false, set_u32("stsz", 16, 0x7fffffff), "stsz kutusu kısa"},
      {"stsz count of fixed-size samples beyond the file", false,
       [](std::string& b) {
         // A non-zero common size means no per-sample sizes follow, so the length of the box
         // cannot bound the count as it does in the case before.
         put_u32(b, box_at(b, "stsz") + 12, 1);
         put_u32(b, box_at(b, "stsz") + 16, 0xffffffff);
       },
       "örnek sayısı çok büyük"},
      {"no moov", false, [](std::string& b) { b.replace(box_at(b, "moov") + 4, 4, "free"); },
       "moov kutusu yok"},
      {"no moof", false, [](std::string& b) { b.replace(box_at(b, "moof") + 4, 4, "free"); },
       "izde hiç örnek yok"},
      {"hevc, not H.264", false,
       [](std::string& b) { b.replace(box_at(b, "avc1") + 4, 4, "hev1"); },
       "görüntü dosyasında H.264 görüntü izi yok"},
      {"no tkhd", false, [](std::string& b) { b.replace(box_at(b, "tkhd") + 4, 4, "free"); },
       "tkhd kutusu yok"},
      {"zero timescale", false, set_u32("mdhd", 20, 0), "mdhd kutusu zaman ölçeği sıfır"},
      {"trex names a sample entry the stsd lacks", false, set_u32("trex", 16, 2),
       "örnek tanımı stsd'de yok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FragmentedOptions options;
    options.other_track_first = c.other_track_first;
    std::string bytes = mp4_fixtures::fragmented(options).bytes;
    c.damage(bytes);
    MemorySource source(bytes);
    try {
      read_track(source, TrackKind::kPicture);
      // Reached only when read_track returns; it records the failure and lets the remaining cases
      // run.
      ADD_FAILURE() << "no error";
    } catch (const SiteError& e) {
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
        } catch (const SiteError& e) {
          EXPECT_STREQ(e.what(), "ses dosyasında AAC ses izi yok");
          // Thrown on after the text is checked, so that EXPECT_THROW still sees it.
          throw;
        }
      },
      SiteError);
}

// A moov nested a hundred thousand boxes deep must be refused, not followed down the stack.
TEST(ReadTrackTest, DeepNestingIsNoTrack) {
  constexpr int kDepth = 100000;
  std::string nested;
  for (int depth = 0; depth < kDepth; ++depth) {
    // Each box holds all the deeper ones, so its size is 8 bytes for every level from its own
    // down: 800000 for the outermost, 8 for the innermost. No box reaches past its parent, so the
    // sizes give no reason to refuse.
    append_be<4>(nested, 8 * (kDepth - depth));
    nested += depth % 2 == 0 ? "trak" : "mdia";
  }
  BoxWriter w;
  w.begin("moov");
  w.begin_full("mvhd", 0, 0);
  w.zeros(8);
  w.u32(1000);
  w.zeros(84);
  w.end();
  w.bytes(nested);
  w.end();
  MemorySource source(w.data());
  EXPECT_THROW(read_track(source, TrackKind::kPicture), SiteError);
}

// Every cut and every changed byte of a good file either still reads or throws SiteError: never a
// crash, a hang or a huge allocation (run under the sanitizers).
TEST(ReadTrackTest, SurvivesEveryCutAndEveryChangedByte) {
  FragmentedOptions options;
  options.other_track_first = true;
  options.split_runs = true;
  options.base = Base::kNone;
  const std::string good = mp4_fixtures::fragmented(options).bytes;
  // Any exception other than SiteError leaves the lambda and fails the test.
  const auto read = [](std::string bytes) {
    MemorySource source(std::move(bytes));
    try {
      read_track(source, TrackKind::kPicture);
    } catch (const SiteError&) {
    }
  };
  // The cuts run from the empty file to one byte short of the whole.
  for (std::size_t i = 0; i < good.size(); ++i) {
    read(good.substr(0, i));
    // In the top byte of a 32-bit size or count, 0x7f and 0xff make it huge.
    for (char value : {'\0', '\x01', '\x7f', '\xff'}) {
      std::string changed = good;
      changed[i] = value;
      read(changed);
    }
  }
}

}  // namespace

}  // namespace indir
