#include "site/site_client.h"

#include <optional>
#include <vector>

#include "base/errors.h"
#include "site/media_source.h"
#include "site/player.h"
#include "site/playlists.h"
#include "site/site_address.h"

namespace indir {
namespace {

class SiteVideo : public Video {
 public:
  SiteVideo(std::shared_ptr<SiteContext> context, std::string id, std::string list_title)
      : c_(std::move(context)), id_(std::move(id)), list_title_(std::move(list_title)) {}

  std::string title() override {
    const std::string& site_title = player().answer.title;
    return site_title.empty() ? list_title_ : site_title;
  }

  std::string id() override { return id_; }

  std::vector<StreamInfo> streams() override {
    std::vector<StreamInfo> out;
    const auto& formats = player().answer.formats;
    for (std::size_t i = 0; i < formats.size(); ++i) {
      out.push_back(stream_info(formats[i], static_cast<int>(i)));
    }
    return out;
  }

  std::vector<std::unique_ptr<MediaSource>> media_sources(const StreamInfo& stream) override {
    const auto& formats = player().answer.formats;
    if (stream.index < 0 || static_cast<std::size_t>(stream.index) >= formats.size()) {
      throw SiteError("seçilen akış bu videoya ait değil");
    }
    const int itag = formats[static_cast<std::size_t>(stream.index)].itag;
    std::vector<std::unique_ptr<MediaSource>> sources;
    sources.push_back(make_media_source(*c_, *player_, id_, itag));
    return sources;
  }

 private:
  PlayerResult& player() {
    if (!player_) player_ = fetch_player(*c_, id_, c_->preferred);
    return *player_;
  }

  std::shared_ptr<SiteContext> c_;
  std::string id_;
  std::string list_title_;
  std::optional<PlayerResult> player_;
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

SiteClient::SiteClient(Http& http, SiteHooks hooks, const SiteSettings& settings)
    : http_(http), hooks_(std::move(hooks)), settings_(settings) {}

std::unique_ptr<Playlist> SiteClient::open_playlist(const std::string& url) {
  SiteAddress address = parse_site_address(url);
  if (address.playlist_id.empty()) throw SiteError("adreste bir oynatma listesi kimliği yok");
  auto context = std::make_shared<SiteContext>(http_, hooks_, settings_);
  return std::make_unique<SitePlaylist>(std::move(context), std::move(address));
}

std::unique_ptr<Video> SiteClient::open_video(const std::string& url) {
  std::string id = video_id_of(url);
  auto context = std::make_shared<SiteContext>(http_, hooks_, settings_);
  return std::make_unique<SiteVideo>(std::move(context), std::move(id), "");
}

}  // namespace indir
