// Stands in for the engine on systems that have no driver for it yet: everything up to the
// download works, and the download itself says plainly that it cannot be done here.
#include <memory>

#include "base/errors.h"
#include "fetch/media_fetch.h"

namespace indir {
namespace {

class UnavailableMediaFetcher : public MediaFetcher {
 public:
  void fetch(const FetchJob&) override { unavailable(); }
  void fetch_all(const std::vector<FetchJob>&) override { unavailable(); }

 private:
  [[noreturn]] static void unavailable() {
    throw NetworkError("Windows'ta video indirme henüz yok");
  }
};

}  // namespace

std::unique_ptr<MediaFetcher> make_media_fetcher(std::function<bool(std::string_view url)>) {
  return std::make_unique<UnavailableMediaFetcher>();
}

}  // namespace indir
