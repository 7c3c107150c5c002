#include "fetch/companion_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/utf8.h"

namespace indir {
namespace {

namespace fs = std::filesystem;

// Runs of earlier versions left files under these names, and the next run resumes from them:
// the expected names are written out, never built the way the code builds them.
TEST(CompanionFiles, KeepTheNamesEarlierRunsLeft) {
  const fs::path video = fs::path("folder") / path_from_utf8("Şarkı [dQw4w9WgXcQ].mp4");
  const fs::path part = part_path(video);
  const struct {
    const char* name;
    fs::path built;
    std::string expected;
  } cases[] = {
      {"part file", part, "Şarkı [dQw4w9WgXcQ].mp4.part"},
      {"record", record_path(part), "Şarkı [dQw4w9WgXcQ].mp4.part.ranges"},
      {"record's spare", record_spare_path(part), "Şarkı [dQw4w9WgXcQ].mp4.part.ranges.tmp"},
      {"lock", lock_path(video), "Şarkı [dQw4w9WgXcQ].mp4.part.lock"},
      {"picture", picture_path(video), "Şarkı [dQw4w9WgXcQ].mp4.picture"},
      {"sound", sound_path(video), "Şarkı [dQw4w9WgXcQ].mp4.sound"},
      {"picture's part file", part_path(picture_path(video)),
       "Şarkı [dQw4w9WgXcQ].mp4.picture.part"},
      {"sound's record's spare", record_spare_path(part_path(sound_path(video))),
       "Şarkı [dQw4w9WgXcQ].mp4.sound.part.ranges.tmp"},
      {"the longest", record_spare_path(part_path(picture_path(video))),
       "Şarkı [dQw4w9WgXcQ].mp4.picture.part.ranges.tmp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.built.parent_path(), video.parent_path());
    EXPECT_EQ(path_to_utf8(c.built.filename()), c.expected);
  }
  EXPECT_EQ(kLongestCompanionSuffix, ".picture.part.ranges.tmp");
}

}  // namespace
}  // namespace indir
