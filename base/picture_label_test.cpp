/*
 * Checks how a picture's size and rate become a grade, and how grades and labels turn into each
 * other. The tests walk tables with EXPECT checks, so a wrong row is reported and later rows still
 * run. The text streamed after a check names the row.
 */
#include "base/picture_label.h"

#include <gtest/gtest.h>

namespace indir {
namespace {

// 24.5 becomes 25 because lround takes halves away from zero; rounding halves to even would give
// 24.
TEST(PictureLabel, GradeIsTheShorterSideAndTheRoundedRate) {
  const struct {
    int width;
    int height;
    double fps;
    PictureGrade otherwise;
    PictureGrade expected;
  } cases[] = {
      {1920, 1080, 59.94, {}, {1080, 60}},  {1080, 1920, 30, {}, {1080, 30}},  // an upright short
      {0, 1080, 0, {720, 30}, {720, 30}},    // what is not known, from elsewhere
      {1280, 720, 0, {480, 60}, {720, 60}},  // the sides known, the rate not
      {-1, -1, 24.5, {}, {0, 25}},           // nothing to go by for the lines
  };
  for (const auto& c : cases) {
    const PictureGrade grade = picture_grade(c.width, c.height, c.fps, c.otherwise);
    EXPECT_EQ(grade, c.expected) << c.width << "x" << c.height << "@" << c.fps << ": "
                                 << grade.lines << "@" << grade.fps;
  }
}

// 30 itself is not written, and an unknown rate still gives a label.
TEST(PictureLabel, SaysLinesAndARateAboveThirty) {
  const struct {
    PictureGrade grade;
    const char* expected;
  } cases[] = {
      {{1080, 60}, "1080p60"}, {{720, 30}, "720p"},  {{1080, 50}, "1080p50"},
      {{360, 25}, "360p"},     {{2160, 0}, "2160p"}, {{0, 60}, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(picture_label(c.grade), c.expected) << c.grade.lines << "@" << c.grade.fps;
  }
}

// Reading does not undo writing in full: {360, 25} is written "360p", which reads back as 30
// frames.
TEST(PictureLabel, ReadsTheSitesLabels) {
  const struct {
    const char* label;
    std::optional<PictureGrade> expected;
  } cases[] = {
      {"1080p60", PictureGrade{1080, 60}},
      {"720p", PictureGrade{720, 30}},
      {"1080p60 HDR", PictureGrade{1080, 60}},
      {"144p", PictureGrade{144, 30}},
      {"", std::nullopt},
      {"p60", std::nullopt},
      {"1080", std::nullopt},
      {"hd720", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(read_picture_label(c.label), c.expected) << c.label;
}

}  // namespace
}  // namespace indir
