#pragma once

#include <memory>
#include <string>

#include "os/http.h"
#include "site/site_context.h"
#include "site/site_identities.h"
#include "site/video_client.h"

namespace indir {

/// The video site over `http`: ids come from the typed address, the JSON API gives titles,
/// streams and their addresses. Each opened video or playlist shares one SiteContext among the
/// videos it yields. With `ahead`, a playlist's videos can ask the player ahead over it
/// (Video::ask_ahead()), from another thread. `clock` and `network` are the run's, shared with the
/// media engine. `http`, `clock`, `settings` and `ahead` must outlive the client and every object
/// it opens.
class SiteClient : public VideoClient {
 public:
  SiteClient(Http& http, Clock& clock, const SiteSettings& settings = site_settings(),
             Http* ahead = nullptr,
             std::shared_ptr<NetworkMemory> network = std::make_shared<NetworkMemory>());

  /// Reads the first page right away. Throws SiteError, NetworkError.
  std::unique_ptr<Playlist> open_playlist(const std::string& url) override;

  /// Asks the site nothing until the video's title or streams are wanted.
  /// Throws SiteError when the address names no video.
  std::unique_ptr<Video> open_video(const std::string& url) override;

 private:
  Http& http_;
  Clock& clock_;
  const SiteSettings& settings_;
  std::shared_ptr<AheadTransport> ahead_;  // null: videos never ask ahead
  std::shared_ptr<NetworkMemory> network_;
  std::shared_ptr<SiteMemory> memory_ = std::make_shared<SiteMemory>();  // for the whole run
};

}  // namespace indir
