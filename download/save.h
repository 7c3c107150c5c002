#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "fetch/media_fetch.h"
#include "os/file_io.h"
#include "site/video_client.h"

// Saving a video: from a chosen stream to a complete file under its final name.

namespace indir {

/// The bytes this program may still write into a folder (free_space() of os/file_io.h, or a
/// test's own figure). Throws StorageError.
using FreeSpace = std::function<std::uint64_t(const std::filesystem::path& folder)>;

/// Saves `stream` of `video` into `folder` (relative to the working directory unless absolute;
/// created when missing) under video_file_name() of its title and id, holding the video's files
/// (lock_path() and the others of companion_files.h) against other runs throughout. A file
/// already there that saved_label() calls whole is left alone; anything else there is replaced
/// once the new file is whole.
/// A stream that is one file: `fetcher` brings the bytes into its part file, resuming what an
/// earlier run left there, and gives the complete file its final name. A joined stream: the
/// picture and the sound are fetched together (each resumable, kept as picture_path() /
/// sound_path() once complete), joined into one MP4 under the part_path(), synced and renamed.
/// A failure never leaves a partial file under the final name, and a link where any of these
/// files goes is refused, never followed.
/// Before fetching, and again before joining, `measure` is asked how much the folder can take:
/// when that is less than the video's files will need at their largest (a joined video's sources
/// and the joined file, less what complete sources and part files already hold, and a margin),
/// the saving ends with a StorageError saying how much is needed and how much is free, keeping
/// every file for the next run.
/// A stop asked for by the user (os/interrupt.h) is heard throughout, by the size probe, the
/// fetch and the join alike, and ends the saving with Interrupted, what arrived on record.
/// Throws StorageError (also when another run holds the video), SiteError for sources that cannot
/// be joined or an id outside the site's grammar, and what the video, its sources and the fetcher
/// throw (StreamWithdrawn among them, its part files gone).
void save_stream(MediaFetcher& fetcher, Video& video, Stream& stream, const std::string& folder,
                 const FreeSpace& measure = free_space);

}  // namespace indir
