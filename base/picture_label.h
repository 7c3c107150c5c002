#pragma once

#include <optional>
#include <string>
#include <string_view>

// The labels the site gives its pictures ("360p", "720p60", "1080p" for an upright short), made
// and read in one place: the site client ranks streams by them, and a file saved earlier is
// reported under the label its picture would have had.

namespace indir {

/// A picture's lines (its shorter side) and its frames a second.
struct PictureGrade {
  int lines = 0;
  int fps = 0;
  auto operator<=>(const PictureGrade&) const = default;
};

/// The grade of a picture `width` by `height` pixels at `fps` frames a second: its lines are its
/// shorter side, as the site counts them for an upright short too, and its rate is `fps` rounded.
/// What is not known (a side, or the rate, 0 or less) is taken from `otherwise`.
PictureGrade picture_grade(int width, int height, double fps, PictureGrade otherwise = {});

/// The site's label for `grade`: the lines, "p", then the rate when it is above 30 ("1080p60",
/// "720p", "1080p50"). "" when the lines are unknown (0).
std::string picture_label(PictureGrade grade);

/// The grade a label such as "1080p60" or "720p" (30 frames a second) states; nothing for text
/// that is no such label. A suffix after the rate ("1080p60 HDR") is ignored.
std::optional<PictureGrade> read_picture_label(std::string_view label);

}  // namespace indir
