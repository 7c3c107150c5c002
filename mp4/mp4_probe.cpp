#include "mp4/mp4_probe.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "base/errors.h"
#include "mp4/mp4_track.h"

namespace indir {
namespace {

// Where a visual sample entry (avc1, avc3) keeps its coded width and height.
constexpr std::size_t kEntryWidthAt = 32;

bool holds_media(Mp4Source& source) {
  bool moov = false;
  bool mdat = false;
  for (const BoxHeader& box : list_top_level_boxes(source, "kayıtlı video")) {
    moov = moov || box.type == "moov";
    mdat = mdat || box.type == "mdat";
  }
  return moov && mdat;
}

// Lines are the picture's shorter side, as the site counts them for an upright short too.
PictureGrade grade_of(const Mp4Track& track) {
  if (track.sample_entries.empty()) return {};
  const std::string_view entry = track.sample_entries.front();
  if (entry.size() < kEntryWidthAt + 4) return {};
  const auto width = static_cast<int>(read_be<2>(entry.data() + kEntryWidthAt));
  const auto height = static_cast<int>(read_be<2>(entry.data() + kEntryWidthAt + 2));
  double ticks = 0;
  for (const Mp4Sample& sample : track.samples) ticks += sample.duration;
  const double rate = ticks > 0 ? double(track.samples.size()) * track.timescale / ticks : 0;
  return {std::min(width, height), static_cast<int>(std::lround(rate))};
}

}  // namespace

std::optional<PictureGrade> complete_mp4_picture(Mp4Source& source) {
  try {
    if (!holds_media(source)) return std::nullopt;
    const PictureGrade grade = grade_of(read_track(source, TrackKind::kPicture));
    if (grade.lines <= 0) return std::nullopt;
    return grade;
  } catch (const SiteError&) {
    return std::nullopt;  // the boxes say the file is cut short or broken
  }
}

}  // namespace indir
