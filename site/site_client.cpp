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

  std::vector<StreamInfo> streams() override { return list_streams(player(), c_->settings); }

  void ask_ahead() override {
    if (c_->ahead == nullptr || ahead_ || state_.player || failure_) return;
    ahead_ = std::make_unique<PlayerAhead>(*c_, state_);
  }

  std::vector<std::unique_ptr<MediaSource>> media_sources(const StreamInfo& stream) override {
    std::vector<std::unique_ptr<MediaSource>> sources;
    for (int itag : stream_itags(player(), stream, c_->settings)) {
      sources.push_back(make_media_source(*c_, state_, itag, source_calls_));
    }
    return sources;
  }

 private:
  // The player answer, asked once (perhaps ahead): a failure is kept and thrown again, since
  // asking anew would only meet the spent budget.
  PlayerResult& player() {
    if (failure_) std::rethrow_exception(failure_);
    if (state_.player) return *state_.player;
    try {
      state_.player = ahead_ ? std::exchange(ahead_, nullptr)->take(*c_, state_)
                             : fetch_player(*c_, state_, c_->preferred, state_.budget);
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

SiteClient::SiteClient(Http& http, SiteHooks hooks, const SiteSettings& settings, Http* ahead,
                       std::shared_ptr<RetryPolicy> policy)
    : http_(http),
      hooks_(std::move(hooks)),
      settings_(settings),
      ahead_(ahead ? std::make_shared<AheadTransport>(*ahead) : nullptr),
      policy_(std::move(policy)) {}

std::unique_ptr<Playlist> SiteClient::open_playlist(const std::string& url) {
  SiteAddress address = parse_site_address(url);
  if (address.playlist_id.empty()) throw SiteError("adreste bir oynatma listesi kimliği yok");
  auto context = std::make_shared<SiteContext>(http_, hooks_, settings_, policy_);
  context->ahead = ahead_;
  return std::make_unique<SitePlaylist>(std::move(context), std::move(address));
}

std::unique_ptr<Video> SiteClient::open_video(const std::string& url) {
  std::string id = video_id_of(url);
  auto context = std::make_shared<SiteContext>(http_, hooks_, settings_, policy_);
  return std::make_unique<SiteVideo>(std::move(context), std::move(id), "");
}

}  // namespace indir
