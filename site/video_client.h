#pragma once

// The video site as the rest of the program sees it: open an address the user typed, learn a
// video's title and streams, and get where each stream can be fetched, kept fresh. It says
// nothing of files or folders; saving a stream is the caller's job (the media engine fetches
// from a LocationSource, net/media_location.h).
//
// Threading: a client and everything it opens belong to one thread at a time. Only
// Video::ask_ahead() starts a thread of its own, which shares nothing with the caller's.
//
// Blocking and failures: any call may ask the site, so any call may block for as long as the
// site's retries take (waits of seconds on a rate limit) and throw indir::Error: SiteError when
// the site refuses or answers what we cannot use, NetworkError when no answer arrives. In
// particular title() and streams() ask the site on their first call.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.h"
#include "net/media_location.h"

namespace indir {

/// One way of saving a video, as the client lists it: what the saved file holds and what it is
/// fetched from. Valid only while the Video that listed it lives.
class Stream {
 public:
  virtual ~Stream() = default;

  /// True when the saved file carries picture and sound together: a file that holds both as it
  /// comes, or a picture and a sound joined into one once both are fetched.
  virtual bool progressive() const = 0;

  /// "mp4", "webm", ...: the saved file's kind.
  virtual const std::string& extension() const = 0;

  /// The picture's label, such as "360p" or "1080p60"; empty for sound only.
  virtual const std::string& resolution() const = 0;

  /// True when it is fetched as a picture stream and a sound stream, to be joined into one MP4.
  virtual bool joined() const = 0;

  /// Where it is fetched from: one source for a file saved as it comes; a joined stream's picture
  /// then its sound. Throws SiteError when the site no longer offers it. The sources must not
  /// outlive the video.
  virtual std::vector<std::unique_ptr<LocationSource>> sources() = 0;
};

/// True for a stream saved as one MP4 file with picture and sound: what is saved today.
inline bool is_progressive_mp4(const Stream& stream) {
  return stream.progressive() && stream.extension() == "mp4";
}

/// Why a video cannot be saved when none of its streams is_progressive_mp4() (a joined stream is
/// one too), in Turkish.
inline constexpr std::string_view kNoProgressiveMp4 =
    "bu videoda ne görüntüyle sesi bir arada taşıyan tek bir MP4 akışı ne de birleştirilebilecek "
    "bir H.264 görüntü akışıyla AAC ses akışı var";

/// A video opened through the client.
class Video {
 public:
  virtual ~Video() = default;

  /// The video's title; may block on the site's retries and throw (see above).
  virtual std::string title() = 0;

  /// The video's id on the site, as it is named in saved files.
  virtual std::string id() = 0;

  /// The channel that published it, as the player names it ("" when it does not); may block and
  /// throw like title().
  virtual std::string channel() = 0;

  /// The title the playlist's page gave the video, without asking the player; "" for a video
  /// opened on its own.
  virtual std::string listed_title() = 0;

  /// The video's streams in the client's order; after a StreamWithdrawn, listed anew from what
  /// the site offers then, the withdrawn stream left out.
  virtual std::vector<std::shared_ptr<Stream>> streams() = 0;

  /// Starts asking the site, on a thread of its own, what title() and streams() need, so that
  /// they answer at once when the video's turn comes; returns at once and never throws. What goes
  /// wrong there is thrown by title() and streams(). Destroying the video drops the answer. Does
  /// nothing when the client cannot ask ahead or has asked already.
  virtual void ask_ahead() {}
};

/// A playlist opened through the client.
class Playlist {
 public:
  virtual ~Playlist() = default;

  virtual std::string title() = 0;

  /// The next video in playlist order, or nullptr after the last one.
  virtual std::unique_ptr<Video> next_video() = 0;

  /// After the last video: a Turkish sentence when the list ended clearly short of the count the
  /// site states for it (how many of how many were found, and why that may be), or when its pages
  /// went on past any sensible length and it was cut there; else "".
  virtual std::string shortfall() = 0;
};

/// The video site. Opening takes the address as the user typed it.
class VideoClient {
 public:
  virtual ~VideoClient() = default;

  virtual std::unique_ptr<Playlist> open_playlist(const std::string& url) = 0;
  virtual std::unique_ptr<Video> open_video(const std::string& url) = 0;
};

}  // namespace indir
