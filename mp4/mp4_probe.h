#pragma once

#include <optional>
#include <string>

#include "base/picture_label.h"
#include "mp4/mp4_boxes.h"
#include "mp4/mp4_tags.h"

// What an MP4 saved earlier holds, read from its own boxes: enough to tell a finished file from
// a broken one, to say which picture it carries and what video it is.

namespace indir {

/// What a complete saved MP4 tells of itself.
struct SavedMp4 {
  PictureGrade picture;
  /// The site's label of that picture, such as "1080p60" (picture_label).
  std::string label;
  /// The video's title and channel, empty where the file carries none.
  Mp4Tags tags;
};

/// The one rule for "is this a complete saved MP4": its top-level boxes fill the file exactly,
/// with one moov, at least one mdat and no fragments; the moov holds an H.264 picture track and
/// an AAC sound track whose sample entries carry what decoders need, whose sample tables agree,
/// every chunk of each lies inside an mdat, and the picture's first sample begins as H.264 does.
/// Nothing when `source` is no such file. The sample tables are read from the file a piece at a
/// time, never listed: the memory stays a few hundred KiB whatever they claim, the time one pass
/// over them. Throws what `source` throws (StorageError).
std::optional<SavedMp4> read_saved_mp4(Mp4Source& source);

/// The picture of `source` when read_saved_mp4 finds it a complete saved MP4, else nothing.
std::optional<PictureGrade> complete_mp4_picture(Mp4Source& source);

}  // namespace indir
