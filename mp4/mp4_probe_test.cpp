/*
 * Joins a picture fixture and a sound fixture into one MP4 in memory, checks the grade read back
 * from it, then expects no grade from damaged copies or from a file with sound alone.
 */
#include "mp4/mp4_probe.h"

#include <gtest/gtest.h>

#include "mp4/mp4_join.h"
#include "mp4/mp4_test_fixtures.h"

namespace indir {
namespace {

using mp4_fixtures::MemorySource;

struct StringSink : Mp4Sink {
  void write(const char* data, std::size_t size) override { bytes.append(data, size); }
  std::string bytes;
};

std::string joined_file() {
  // The braces set only `kind`, the first field of the options; the rest keep their defaults.
  MemorySource picture(mp4_fixtures::fragmented({TrackKind::kPicture}).bytes);
  MemorySource sound(mp4_fixtures::fragmented({TrackKind::kSound}).bytes);
  StringSink out;
  join_picture_and_sound(picture, sound, out);
  return out.bytes;
}

// A finished file tells its picture; one cut short anywhere, or grown by stray bytes, or without
// a picture, is no saved video.
TEST(CompleteMp4Picture, TellsAFinishedFileFromABrokenOne) {
  const std::string whole = joined_file();
  const std::optional<PictureGrade> grade = [&] {
    MemorySource source(whole);
    return complete_mp4_picture(source);
  }();
  ASSERT_TRUE(grade.has_value());
  // The fixture's avc1 entry says 640 by 360, and the smaller side counts as lines.
  EXPECT_EQ(grade->lines, 360);
  EXPECT_GT(grade->fps, 0);
  const struct {
    const char* name;
    std::string bytes;
  } broken[] = {
      {"cut in the mdat", whole.substr(0, whole.size() - 1)},
      {"cut in the moov", whole.substr(0, 100)},
      {"stray bytes after the mdat", whole + "xx"},
      {"only sound", mp4_fixtures::fragmented({TrackKind::kSound}).bytes},
      {"empty", ""},
  };
  for (const auto& c : broken) {
    MemorySource source(c.bytes);
    // The probe turns only SiteError into an empty result, so a StorageError escaping here fails
    // the test too.
    EXPECT_FALSE(complete_mp4_picture(source).has_value()) << c.name;
  }
}

}  // namespace
}  // namespace indir
