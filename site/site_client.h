#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "fetch/media_fetch.h"
#include "os/http.h"
#include "site/site_identities.h"
#include "site/video_client.h"

namespace indir {

/// What the client needs from the world besides HTTP, so tests can stand in.
/// Empty members get the real behaviour.
struct SiteHooks {
  std::function<void(std::chrono::milliseconds)> sleep;  ///< waits before a retry
  std::function<std::int64_t()> now;                     ///< Unix time in seconds
  std::function<double()> jitter;                        ///< a number in [0, 1)
};

/// True for an https address on a host that may serve media: the site's
/// media servers, or the site itself.
bool is_media_address(std::string_view url);

/// The video site over `http`: ids come from the typed address, the JSON API
/// gives titles and stream addresses, and `fetcher` brings the media into a
/// file beside the final name until it is complete. `http`, `fetcher` and
/// `settings` must outlive the client and every object it opens.
class SiteClient : public VideoClient {
 public:
  SiteClient(Http& http, MediaFetcher& fetcher, SiteHooks hooks,
             const SiteSettings& settings = site_settings());

  /// Reads the first page right away. Throws SiteError, NetworkError.
  std::unique_ptr<Playlist> open_playlist(const std::string& url) override;

  /// Asks the site nothing until the video's title or streams are wanted.
  /// Throws SiteError when the address names no video.
  std::unique_ptr<Video> open_video(const std::string& url) override;

 private:
  Http& http_;
  MediaFetcher& fetcher_;
  SiteHooks hooks_;
  const SiteSettings& settings_;
};

}  // namespace indir
