#pragma once

#include <memory>
#include <string>
#include <vector>

namespace indir {

/// One downloadable stream of a video, as the site lists it.
struct StreamInfo {
  bool progressive = false;  ///< picture and sound in one file
  std::string extension;     ///< "mp4", "webm", ...
  std::string resolution;    ///< label such as "360p"; empty for sound only
  int index = 0;             ///< the client's own handle for download()
};

/// A video opened through the client. Every call may throw indir::Error.
class Video {
 public:
  virtual ~Video() = default;

  virtual std::string title() = 0;

  /// The video's streams in the client's order.
  virtual std::vector<StreamInfo> streams() = 0;

  /// Downloads `stream` into `folder` (relative to the working directory
  /// unless absolute) and returns once the file is complete under its name.
  virtual void download(const StreamInfo& stream, const std::string& folder) = 0;
};

/// A playlist opened through the client. Every call may throw indir::Error.
class Playlist {
 public:
  virtual ~Playlist() = default;

  virtual std::string title() = 0;

  /// The next video in playlist order, or nullptr after the last one.
  virtual std::unique_ptr<Video> next_video() = 0;
};

/// The video site. Opening takes the address as the user typed it.
class VideoClient {
 public:
  virtual ~VideoClient() = default;

  virtual std::unique_ptr<Playlist> open_playlist(const std::string& url) = 0;
  virtual std::unique_ptr<Video> open_video(const std::string& url) = 0;
};

/// The client that talks to the real site.
std::unique_ptr<VideoClient> make_video_client();

}  // namespace indir
