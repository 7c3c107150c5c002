#pragma once

#include <string>

#include "dialogue/cues.h"
#include "platform/video_client.h"

namespace indir {

/// Downloads the video or every video of the playlist that `url` names into
/// `download_folder`, printing the progress lines. Any indir::Error is reported
/// as two lines and the error cue; only a failing cue escapes.
void download_media(Ui& ui, VideoClient& client, const std::string& url,
                    const std::string& download_folder);

/// The last progressive MP4 stream of `video`. Throws SiteError when it has none.
StreamInfo get_video_quality(Video& video);

/// Prints the lines of one video around the download of `selected_stream`.
void download_video(Ui& ui, Video& video, const std::string& download_folder,
                    const StreamInfo& selected_stream);

}  // namespace indir
