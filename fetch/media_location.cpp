#include "fetch/media_location.h"

#include <utility>

#include "base/errors.h"
#include "base/url.h"
#include "fetch/range_plan.h"

namespace indir {
namespace {

constexpr int kMaxRedirects = 5;
// A fresh address that brings no byte either means the site refuses us for good.
constexpr int kMaxRelocations = 3;

}  // namespace

LocationKeeper::LocationKeeper(MediaLocation location, Relocate relocate,
                               std::function<bool(std::string_view)> redirect_allowed,
                               std::function<std::int64_t()> unix_now)
    : location_(std::move(location)),
      relocate_(std::move(relocate)),
      redirect_allowed_(std::move(redirect_allowed)),
      unix_now_(std::move(unix_now)) {}

void LocationKeeper::renew_if_expired() {
  if (!trust_expiry_ || !url_has_expired(location_.url, unix_now_())) return;
  relocate("adresin kullanım süresi dolmuş", true);
  trust_expiry_ = !url_has_expired(location_.url, unix_now_());
}

void LocationKeeper::after_forbidden(unsigned generation, const std::string& reason) {
  if (generation == generation_) relocate(reason, false);
}

std::string LocationKeeper::redirect_target(const std::string& from, std::string_view location,
                                            int redirects) const {
  if (redirects >= kMaxRedirects) {
    throw SiteError("video sunucusu " + std::to_string(kMaxRedirects) +
                    " kereden fazla yönlendirdi");
  }
  if (location.empty()) throw SiteError("video sunucusu geçersiz bir adrese yönlendirdi");
  std::string url = resolve_location(from, location);
  if (!is_https_address(url)) {
    throw SiteError("video sunucusu güvenli olmayan bir adrese yönlendirdi (" + url + ")");
  }
  if (!redirect_allowed_ || !redirect_allowed_(url)) {
    throw SiteError("video sunucusu izin verilmeyen bir adrese yönlendirdi (" +
                    host_for_messages(url) + ")");
  }
  return url;
}

void LocationKeeper::relocate(const std::string& reason, bool expired) {
  if (!relocate_ || relocations_ >= kMaxRelocations) {
    throw SiteError("video sunucusu parçaları vermiyor; yeni adresler de işe yaramadı (" + reason +
                    ")");
  }
  ++relocations_;
  location_ = relocate_(RelocateReason{expired, 0});
  ++generation_;
}

}  // namespace indir
