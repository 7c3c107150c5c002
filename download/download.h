#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "fetch/media_fetch.h"
#include "os/console.h"
#include "site/video_client.h"

namespace indir {

/// What a download talks through: its lines go to `console`; `show_warning` prints a line and
/// plays the error cue, returning when the sound has ended.
struct DownloadUi {
  Console& console;
  std::function<void(std::string_view message)> show_warning;
};

/// Downloads the video or every video of the playlist that `url` names from `client` into
/// `download_folder` through `fetcher`, printing the progress lines. Any indir::Error is
/// reported as two lines and the error cue; only a failing cue escapes.
void download_media(DownloadUi& ui, VideoClient& client, MediaFetcher& fetcher,
                    const std::string& url, const std::string& download_folder);

/// The last progressive MP4 stream of `video`. Throws SiteError when it has none.
StreamInfo get_video_quality(Video& video);

/// Prints the lines of one video around the saving of `selected_stream` through `fetcher`.
void download_video(DownloadUi& ui, MediaFetcher& fetcher, Video& video,
                    const std::string& download_folder, const StreamInfo& selected_stream);

}  // namespace indir
