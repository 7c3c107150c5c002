#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "download/save.h"
#include "download/saved_video.h"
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

/// One request after another, from an accepted address to files on disk: the site's client, the
/// media engine and the folder's answers, composed. They must outlive it.
class Downloader {
 public:
  Downloader(VideoClient& client, MediaFetcher& fetcher, FreeSpace measure = free_space,
             FolderReader read_folder = read_folder_names);

  /// Downloads the video or every video of the playlist that `url` names into
  /// `download_folder`, printing the progress lines. Any failure is reported as two lines and the
  /// error cue; only a failing cue escapes, and Interrupted after its line.
  void download_media(DownloadUi& ui, const std::string& url, const std::string& download_folder);

 private:
  void download_playlist(DownloadUi& ui, const std::string& url, const std::string& folder);
  void download_single(DownloadUi& ui, const std::string& url, const std::string& folder);

  VideoClient& client_;
  MediaFetcher& fetcher_;
  FreeSpace measure_;
  FolderReader read_folder_;
};

/// The last progressive MP4 stream of `video`. Throws SiteError when it has none.
std::shared_ptr<Stream> get_video_quality(Video& video);

/// Prints the lines of one video around the saving of `selected_stream` through `fetcher`. When
/// the site withdraws the stream midway, saves the one get_video_quality() picks then (twice at
/// most), saying so in one more line when its label differs. Throws what save_stream() throws.
void download_video(DownloadUi& ui, MediaFetcher& fetcher, Video& video,
                    const std::string& download_folder, std::shared_ptr<Stream> selected_stream,
                    const FreeSpace& measure = free_space);

}  // namespace indir
