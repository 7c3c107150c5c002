#include "fetch/media_location.h"

#include <chrono>
#include <utility>

#include "base/errors.h"
#include "fetch/range_plan.h"
#include "fetch/retry_policy.h"

namespace indir {

LocationKeeper::LocationKeeper(MediaLocation location, Relocate relocate,
                               std::function<bool(std::string_view)> redirect_allowed,
                               std::function<std::int64_t()> unix_now, std::launch launch)
    : location_(std::move(location)),
      relocate_(std::move(relocate)),
      redirect_allowed_(std::move(redirect_allowed)),
      unix_now_(std::move(unix_now)),
      launch_(launch) {}

LocationKeeper::~LocationKeeper() {
  // A deferred call never started; one on a thread of its own must end before what it uses.
  if (pending_.valid() && launch_ == std::launch::async) pending_.wait();
}

bool LocationKeeper::poll() {
  if (!pending_.valid()) return false;
  // A deferred call runs now, within get().
  if (pending_.wait_for(std::chrono::seconds(0)) == std::future_status::timeout) return false;
  location_ = pending_.get();
  ++generation_;
  bytes_from_current_ = 0;
  // A fresh address that looks stale as well means our clock is off: trust only a 403 now.
  if (renewing_expired_) trust_expiry_ = !looks_expired();
  return true;
}

void LocationKeeper::renew_if_expired(std::uint64_t bytes_done) {
  if (renewing() || !looks_expired()) return;
  relocate("adresin kullanım süresi dolmuş",
           {RelocateReason::Why::kExpired, bytes_done, bytes_from_current_});
}

void LocationKeeper::after_forbidden(unsigned generation, const std::string& reason,
                                     std::uint64_t bytes_done) {
  // Transfers started with an older address say nothing of the current one or the one coming. A
  // refusal that came just as the address ran out is its expiry, not a wall.
  if (generation == generation_ && !renewing()) {
    const auto why =
        looks_expired() ? RelocateReason::Why::kExpired : RelocateReason::Why::kRefused;
    relocate(reason, {why, bytes_done, bytes_from_current_});
  }
}

std::string LocationKeeper::redirect_target(const std::string& from, std::string_view location,
                                            int redirects) const {
  return indir::redirect_target("video sunucusu", from, location, redirects, redirect_allowed_);
}

/// Whether the address's expire= has passed, by a clock we still believe.
bool LocationKeeper::looks_expired() const {
  return trust_expiry_ && url_has_expired(location_.url, unix_now_());
}

void LocationKeeper::relocate(const std::string& reason, const RelocateReason& why) {
  if (!relocate_ || fruitless_ >= kMaxFruitlessAddresses) {
    throw SiteError("video sunucusu parçaları vermiyor; yeni adresler de işe yaramadı (" + reason +
                    ")");
  }
  ++fruitless_;
  renewing_expired_ = why.why == RelocateReason::Why::kExpired;
  pending_ = std::async(launch_, relocate_, why);
}

}  // namespace indir
