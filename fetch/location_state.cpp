#include "fetch/location_state.h"

#include <chrono>
#include <utility>

#include "base/errors.h"
#include "net/media_address.h"

namespace indir {

LocationState::LocationState(LocationSource& source,
                             std::function<bool(std::string_view)> redirect_allowed, Clock& clock,
                             NetworkMemory& network, std::launch launch)
    : source_(&source),
      redirect_allowed_(std::move(redirect_allowed)),
      clock_(&clock),
      network_(&network),
      location_(source.location()),
      launch_(launch) {
  // The site has just given this address: if our clock calls it expired, our clock is wrong.
  if (looks_expired()) network_->distrust_wall_clock();
}

LocationState::~LocationState() {
  // A deferred call never started; one on a thread of its own must end before what it uses.
  if (pending_.valid() && launch_ == std::launch::async) pending_.wait();
}

bool LocationState::poll() {
  if (!pending_.valid()) return false;
  // A deferred call runs now, within get().
  if (pending_.wait_for(std::chrono::seconds(0)) == std::future_status::timeout) return false;
  location_ = pending_.get();
  ++generation_;
  bytes_from_current_ = 0;
  // A fresh address that looks stale as well means our clock is off: trust only a 403 now.
  if (renewing_expired_ && looks_expired()) network_->distrust_wall_clock();
  return true;
}

void LocationState::renew_if_expired(std::uint64_t bytes_done, std::uint64_t total) {
  if (renewing() || !looks_expired()) return;
  relocate("adresin kullanım süresi dolmuş",
           {RelocateReason::Why::kExpired, bytes_done, bytes_from_current_, total});
}

void LocationState::after_forbidden(unsigned generation, const std::string& reason,
                                    std::uint64_t bytes_done, std::uint64_t total) {
  // Transfers started with an older address say nothing of the current one or the one coming. A
  // refusal that came just as the address ran out is its expiry, not a wall.
  if (generation == generation_ && !renewing()) {
    const auto why =
        looks_expired() ? RelocateReason::Why::kExpired : RelocateReason::Why::kRefused;
    relocate(reason, {why, bytes_done, bytes_from_current_, total});
  }
}

std::string LocationState::redirect_target(const std::string& from, std::string_view location,
                                           int redirects) const {
  return indir::redirect_target("video sunucusu", from, location, redirects, redirect_allowed_);
}

/// Whether the address's expire= has passed, by a clock we still believe.
bool LocationState::looks_expired() const {
  return network_->wall_clock_trusted() && url_has_expired(location_.url, clock_->unix_now());
}

void LocationState::relocate(const std::string& reason, const RelocateReason& why) {
  if (fruitless_ >= kMaxFruitlessAddresses) {
    throw SiteError("video sunucusu parçaları vermiyor; yeni adresler de işe yaramadı (" + reason +
                    ")");
  }
  ++fruitless_;
  renewing_expired_ = why.why == RelocateReason::Why::kExpired;
  pending_ = std::async(launch_, [source = source_, why] { return source->renew(why); });
}

}  // namespace indir
