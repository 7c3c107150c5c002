#pragma once

#include <atomic>
#include <exception>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "site/player.h"
#include "site/site_context.h"

// The player call of a video made ahead of its turn, on a thread of its own, while the caller goes
// on with the video before it.

namespace indir {

/// One fetch_player() running on another thread over `context.ahead`. The thread works on copies:
/// of the video's state and budget, of what `context` has learned so far, so it
/// shares nothing with the caller but the table, which is read only, and the ahead transport,
/// which it holds for the whole call. What it learned is merged back by take(), on the caller's
/// thread.
class PlayerAhead {
 public:
  /// Starts the call as fetch_player(context, video, 0, video.budget) would make
  /// it now. `context.ahead` must be set; the table and the transport it holds must outlive this
  /// object.
  PlayerAhead(const SiteContext& context, const VideoState& video);

  /// Ends any wait between retries at once and waits for the thread; its answer is dropped.
  ~PlayerAhead();

  PlayerAhead(const PlayerAhead&) = delete;
  PlayerAhead& operator=(const PlayerAhead&) = delete;

  /// Waits for the call, takes over what it spent and learned into `video.budget` and
  /// `context.memory` (SiteMemory::merge), and returns its answer or throws its failure as
  /// fetch_player() does. Call once.
  PlayerResult take(SiteContext& context, VideoState& video);

 private:
  /// What the thread hands back.
  struct Outcome {
    std::optional<PlayerResult> result;
    std::exception_ptr failure;
    CallBudget budget{0};
    SiteMemory memory;
  };

  static Outcome run(SiteContext own, VideoState video, std::shared_ptr<AheadTransport> line);

  std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
  std::unique_ptr<Clock> clock_;  // the run's, its waits dropped with the call
  std::future<Outcome> outcome_;
};

}  // namespace indir
