#pragma once

#include <optional>

#include "base/picture_label.h"
#include "mp4/mp4_boxes.h"

// What an MP4 saved earlier holds, read from its own boxes: enough to tell a finished file from
// a broken one and to say which picture it carries.

namespace indir {

/// The grade of the H.264 picture that `source` carries when it is a complete MP4: its top-level
/// boxes fill the file exactly, with a `moov` and an `mdat`, and every picture sample lies within
/// it. Nothing when it is no such file. Throws what `source` throws (StorageError).
std::optional<PictureGrade> complete_mp4_picture(Mp4Source& source);

}  // namespace indir
