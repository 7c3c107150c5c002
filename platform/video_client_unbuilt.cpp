// Stands in for the site client until it is written: every open fails.
#include "platform/errors.h"
#include "platform/video_client.h"

namespace indir {
namespace {

class UnbuiltClient : public VideoClient {
 public:
  std::unique_ptr<Playlist> open_playlist(const std::string&) override { fail(); }
  std::unique_ptr<Video> open_video(const std::string&) override { fail(); }

 private:
  [[noreturn]] static void fail() {
    throw SiteError("indirme kısmı daha yazılmadı, sabret biraz");
  }
};

}  // namespace

std::unique_ptr<VideoClient> make_video_client() { return std::make_unique<UnbuiltClient>(); }

}  // namespace indir
