#include "site/site_client.h"

#include <exception>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "base/errors.h"
#include "site/media_source.h"
#include "site/player.h"
#include "site/player_ahead.h"
#include "site/playlists.h"
#include "site/site_address.h"

namespace indir {
namespace {

// One stream of a video as listed: what its offer says, and the video's state to fetch it with.
class SiteStream : public Stream {
 public:
  SiteStream(StreamOffer offer, SiteContext& context, VideoState& video, std::mutex& calls)
      : offer_(std::move(offer)), c_(context), video_(video), calls_(calls) {}

  bool progressive() const override { return offer_.progressive; }
  const std::string& extension() const override { return offer_.extension; }
  const std::string& resolution() const override { return offer_.resolution; }
  bool joined() const override { return offer_.joined(); }

  std::vector<std::unique_ptr<LocationSource>> sources() override {
    std::vector<std::unique_ptr<LocationSource>> sources;
    for (int itag : offer_.itags) {
      sources.push_back(make_media_source(c_, video_, itag, offer_.itags, calls_));
    }
    return sources;
  }

 private:
  StreamOffer offer_;
  SiteContext& c_;
  VideoState& video_;
  std::mutex& calls_;
};

class SiteVideo : public Video {
 public:
  SiteVideo(std::shared_ptr<SiteContext> context, std::string id, std::string list_title)
      : c_(std::move(context)),
        state_(std::move(id), c_->settings.max_player_calls),
        list_title_(std::move(list_title)) {}

  std::string title() override {
    const std::string& site_title = player().answer.title;
    return site_title.empty() ? list_title_ : site_title;
  }

  std::string id() override { return state_.video_id; }

  std::string channel() override { return player().answer.author; }

  std::string listed_title() override { return list_title_; }

  std::vector<std::shared_ptr<Stream>> streams() override {
    std::vector<std::shared_ptr<Stream>> streams;
    for (StreamOffer& offer : offered_streams(player(), c_->settings)) {
      if (state_.withdrawn.contains(offer.itags)) continue;
      streams.push_back(std::make_shared<SiteStream>(std::move(offer), *c_, state_, source_calls_));
    }
    return streams;
  }

  void ask_ahead() override {
    if (c_->ahead == nullptr || ahead_ || state_.player || failure_) return;
    ahead_ = std::make_unique<PlayerAhead>(*c_, state_);
  }

 private:
  // The player answer, asked once (perhaps ahead): a failure is kept and thrown again, since
  // asking anew would only meet the spent budget.
  PlayerResult& player() {
    if (failure_) std::rethrow_exception(failure_);
    if (state_.player) return *state_.player;
    try {
      if (ahead_) state_.player = std::exchange(ahead_, nullptr)->take(*c_, state_);
      // An answer asked ahead for a visitor whose media has been walled since would meet the
      // same wall: asked again with the run's visitor now, it costs no more calls than the wall.
      if (!state_.player || c_->memory->walled_visitors.contains(state_.player->visitor)) {
        state_.player = fetch_player(*c_, state_, 0, state_.budget);
      }
    } catch (const Error&) {
      failure_ = std::current_exception();
      throw;
    }
    return *state_.player;
  }

  std::shared_ptr<SiteContext> c_;
  VideoState state_;
  std::string list_title_;
  std::exception_ptr failure_;
  std::unique_ptr<PlayerAhead> ahead_;  // the call made ahead, until its answer is taken
  std::mutex source_calls_;             // held by the calls of this video's sources
};

class SitePlaylist : public Playlist {
 public:
  SitePlaylist(std::shared_ptr<SiteContext> context, SiteAddress address)
      : c_(std::move(context)), reader_(*c_, std::move(address)) {}

  std::string title() override { return reader_.title(); }

  std::unique_ptr<Video> next_video() override {
    std::optional<ListEntry> entry = reader_.next();
    if (!entry) return nullptr;
    return std::make_unique<SiteVideo>(c_, std::move(entry->video_id), std::move(entry->title));
  }

  std::string shortfall() override { return reader_.shortfall(); }

 private:
  std::shared_ptr<SiteContext> c_;
  PlaylistReader reader_;
};

}  // namespace

SiteClient::SiteClient(Http& http, Clock& clock, const SiteSettings& settings, Http* ahead,
                       std::shared_ptr<NetworkMemory> network)
    : http_(http),
      clock_(clock),
      settings_(settings),
      ahead_(ahead ? std::make_shared<AheadTransport>(*ahead) : nullptr),
      network_(std::move(network)) {}

std::unique_ptr<Playlist> SiteClient::open_playlist(const std::string& url) {
  SiteAddress address = parse_site_address(url);
  if (address.playlist_id.empty()) throw SiteError("adreste bir oynatma listesi kimliği yok");
  auto context = std::make_shared<SiteContext>(http_, clock_, settings_, network_, memory_);
  context->ahead = ahead_;
  return std::make_unique<SitePlaylist>(std::move(context), std::move(address));
}

std::unique_ptr<Video> SiteClient::open_video(const std::string& url) {
  std::string id = video_id_of(url);
  auto context = std::make_shared<SiteContext>(http_, clock_, settings_, network_, memory_);
  return std::make_unique<SiteVideo>(std::move(context), std::move(id), "");
}

}  // namespace indir
