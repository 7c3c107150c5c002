#pragma once

// The video site as the rest of the program sees it: open an address the user typed, learn a
// video's title and streams, and get where each stream can be fetched, kept fresh. It says
// nothing of files or folders; saving a stream is the caller's job (the media engine fetches
// from a MediaSource).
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
#include "fetch/media_fetch.h"

namespace indir {

/// One downloadable stream of a video, as the site lists it.
struct StreamInfo {
  bool progressive = false;  ///< picture and sound in one file
  std::string extension;     ///< "mp4", "webm", ...
  std::string resolution;    ///< label such as "360p"; empty for sound only
  int index = 0;             ///< the client's own handle for media_sources()
  bool joined = false;       ///< comes as a picture stream and a sound stream, joined into one MP4
};

/// True for a stream that carries picture and sound together in an MP4 file: what is saved today.
inline bool is_progressive_mp4(const StreamInfo& stream) {
  return stream.progressive && stream.extension == "mp4";
}

/// Why a video cannot be saved when none of its streams is_progressive_mp4() (a joined stream is
/// one too), in Turkish.
inline constexpr std::string_view kNoProgressiveMp4 =
    "bu videoda ne görüntüyle sesi bir arada taşıyan tek bir MP4 akışı ne de birleştirilebilecek "
    "bir H.264 görüntü akışıyla AAC ses akışı var";

/// The chosen stream cannot be had any more (every identity that offers it refuses it past some
/// point), but the video's streams() now offer another way to save it: choose again.
class StreamWithdrawn : public SiteError {
 public:
  using SiteError::SiteError;
};

/// Where one stream of a video can be fetched. The site's addresses expire and may be refused;
/// this asks the site for fresh ones. Valid only while the Video that made it lives.
class MediaSource {
 public:
  virtual ~MediaSource() = default;

  /// The stream's size in bytes: as the site listed it, else learned from a one-byte request.
  /// May renew the address on the way, a few times at most. Throws SiteError, NetworkError.
  virtual std::uint64_t size() = 0;

  /// Where the stream can be fetched for `reason`, with the user agent every media request must
  /// carry: to start, the current address (renewed first when it has expired); after an expiry
  /// or a refusal, a fresh one from the site, from the next identity that offers the stream when
  /// this one's addresses stop at a wall. May be called from another thread than the other calls,
  /// though never at the same time as another call on the video's sources. Throws
  /// StreamWithdrawn when the stream can no longer be had but the video may still be saved
  /// another way, SiteError when the site no longer offers it, NetworkError.
  virtual MediaLocation next_location(const RelocateReason& reason) = 0;

  /// next_location() to start a fetch.
  MediaLocation location() { return next_location({.why = RelocateReason::Why::kStart}); }
};

/// A video opened through the client.
class Video {
 public:
  virtual ~Video() = default;

  /// The video's title; may block on the site's retries and throw (see above).
  virtual std::string title() = 0;

  /// The video's id on the site, as it is named in saved files.
  virtual std::string id() = 0;

  /// The video's streams in the client's order.
  virtual std::vector<StreamInfo> streams() = 0;

  /// Starts asking the site, on a thread of its own, what title() and streams() need, so that
  /// they answer at once when the video's turn comes; returns at once and never throws. What goes
  /// wrong there is thrown by title() and streams(). Destroying the video drops the answer. Does
  /// nothing when the client cannot ask ahead or has asked already.
  virtual void ask_ahead() {}

  /// Where `stream`, one of streams(), can be fetched: one source for a stream that is one file;
  /// for a joined stream two, its picture then its sound. Throws SiteError when it is not this
  /// video's or the site no longer offers it. The sources must not outlive this video.
  virtual std::vector<std::unique_ptr<MediaSource>> media_sources(const StreamInfo& stream) = 0;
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
