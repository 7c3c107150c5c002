#include "site/player_ahead.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace indir {
namespace {

/// Thrown by the waits of a call whose answer is no longer wanted; never leaves this file.
struct Dropped {};

/// How often a wait between retries looks whether the call is still wanted.
constexpr std::chrono::milliseconds kStopCheck{50};

/// `hooks` whose waits end early, by throwing Dropped, once `stop` is set.
SiteHooks stoppable(SiteHooks hooks, std::shared_ptr<std::atomic<bool>> stop) {
  hooks.sleep = [sleep = std::move(hooks.sleep),
                 stop = std::move(stop)](std::chrono::milliseconds wait) {
    for (auto left = wait;; left -= kStopCheck) {
      if (stop->load()) throw Dropped{};
      if (left.count() <= 0) return;
      sleep(std::min(left, kStopCheck));
    }
  };
  return hooks;
}

}  // namespace

PlayerAhead::PlayerAhead(const SiteContext& context, const VideoState& video) {
  SiteContext own(context.ahead->http, stoppable(context.hooks, stop_), context.settings,
                  context.policy);
  own.visitor = context.visitor;
  own.outdated = context.outdated;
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
  outcome.visitor = std::move(own.visitor);
  outcome.outdated = std::move(own.outdated);
  return outcome;
}

PlayerResult PlayerAhead::take(SiteContext& context, VideoState& video) {
  Outcome outcome = outcome_.get();
  video.budget = outcome.budget;
  if (context.visitor.empty()) context.visitor = std::move(outcome.visitor);
  context.outdated.merge(outcome.outdated);
  if (outcome.failure) std::rethrow_exception(outcome.failure);
  return std::move(*outcome.result);
}

}  // namespace indir
