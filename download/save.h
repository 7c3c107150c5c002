#pragma once

#include <string>

#include "fetch/media_fetch.h"
#include "site/video_client.h"

// Saving a video: from a chosen stream to a complete file under its final name.

namespace indir {

/// Saves `stream` of `video` into `folder` (relative to the working directory unless absolute;
/// created when missing) under video_file_name() of its title and id. A file already there with
/// the stream's exact size counts as saved and is left alone. Otherwise `fetcher` brings the
/// bytes into the name plus kPartSuffix, resuming what an earlier run left there, and the
/// complete file is renamed to its final name, so a failure never leaves a partial file under
/// it. Throws StorageError, and what the video, its source and the fetcher throw.
void save_stream(MediaFetcher& fetcher, Video& video, const StreamInfo& stream,
                 const std::string& folder);

}  // namespace indir
