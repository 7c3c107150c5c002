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

void LocationKeeper::renew_if_expired(std::uint64_t bytes_done) {
  if (!looks_expired()) return;
  relocate("adresin kullanım süresi dolmuş", {true, bytes_done, bytes_from_current_});
}

void LocationKeeper::after_forbidden(unsigned generation, const std::string& reason,
                                     std::uint64_t bytes_done) {
  // A refusal that came just as the address ran out is its expiry, not a wall.
  if (generation == generation_) {
    relocate(reason, {looks_expired(), bytes_done, bytes_from_current_});
  }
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

/// Whether the address's expire= has passed, by a clock we still believe.
bool LocationKeeper::looks_expired() const {
  return trust_expiry_ && url_has_expired(location_.url, unix_now_());
}

void LocationKeeper::relocate(const std::string& reason, const RelocateReason& why) {
  if (!relocate_ || relocations_ >= kMaxRelocations) {
    throw SiteError("video sunucusu parçaları vermiyor; yeni adresler de işe yaramadı (" + reason +
                    ")");
  }
  ++relocations_;
  location_ = relocate_(why);
  ++generation_;
  bytes_from_current_ = 0;
  // A fresh address that looks stale as well means our clock is off: trust only a 403 now.
  if (why.expired) trust_expiry_ = !looks_expired();
}

}  // namespace indir
