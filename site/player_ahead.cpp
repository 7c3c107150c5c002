#include "site/player_ahead.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <utility>

namespace indir {
namespace {

/// Thrown by the waits of a call whose answer is no longer wanted; never leaves this file.
struct Dropped {};

/// The run's clock, whose waits end early, by throwing Dropped, once `stop` is set.
class DroppableClock : public Clock {
 public:
  DroppableClock(Clock& clock, std::shared_ptr<std::atomic<bool>> stop)
      : clock_(clock), stop_(std::move(stop)) {}

  SteadyTime now() override { return clock_.now(); }
  std::int64_t unix_now() override { return clock_.unix_now(); }
  double unit_random() override { return clock_.unit_random(); }
  int stop_status() override { return clock_.stop_status(); }
  bool sleep_unless(std::chrono::milliseconds wait, const std::atomic<bool>&) override {
    if (!clock_.sleep_unless(wait, *stop_)) throw Dropped{};
    return true;
  }

 private:
  Clock& clock_;
  std::shared_ptr<std::atomic<bool>> stop_;
};

}  // namespace

PlayerAhead::PlayerAhead(const SiteContext& context, const VideoState& video) {
  clock_ = std::make_unique<DroppableClock>(context.clock, stop_);
  SiteContext own(context.ahead->http, *clock_, context.settings, context.network,
                  std::make_shared<SiteMemory>(*context.memory));
  outcome_ =
      std::async(std::launch::async, &PlayerAhead::run, std::move(own), video, context.ahead);
}

PlayerAhead::~PlayerAhead() {
  stop_->store(true);
  if (outcome_.valid()) outcome_.wait();
}

PlayerAhead::Outcome PlayerAhead::run(SiteContext own, VideoState video,
                                      std::shared_ptr<AheadTransport> line) {
  const std::lock_guard hold(line->busy);
  Outcome outcome;
  try {
    outcome.result = fetch_player(own, video, 0, video.budget);
  } catch (...) {
    outcome.failure = std::current_exception();
  }
  outcome.budget = video.budget;
  outcome.memory = std::move(*own.memory);
  return outcome;
}

PlayerResult PlayerAhead::take(SiteContext& context, VideoState& video) {
  Outcome outcome = outcome_.get();
  video.budget = outcome.budget;
  context.memory->merge(std::move(outcome.memory));
  if (outcome.failure) std::rethrow_exception(outcome.failure);
  return std::move(*outcome.result);
}

}  // namespace indir
