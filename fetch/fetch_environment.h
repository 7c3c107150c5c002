#pragma once

// What the engine reads from the world besides the network: two clocks, chance, the machine's
// start and the files. The real ones come from real_fetch_environment(); tests hand in fakes,
// so that the rules about time run without waiting and a disk fills when a test says.

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>

#include "os/file_io.h"

namespace indir {

class RetryPolicy;

/// A moment on the steady clock, which times pauses, stalls, give-up and checkpoints.
using FetchTime = std::chrono::steady_clock::time_point;

/// The engine's inputs from the world. Every function must be set but `stop_status`.
struct FetchEnvironment {
  std::function<FetchTime()> now;          ///< the steady clock
  std::function<std::int64_t()> unix_now;  ///< the wall clock in unix seconds, as expire= counts
  std::function<double()> unit_random;     ///< a number in [0, 1), for jitter
  std::string boot;  ///< the machine's current start as boot_identity() names it; "" unknown
  /// 0 while the user has not asked to stop, else the program's exit status (see
  /// os/interrupt.h); unset: never.
  std::function<int()> stop_status = {};
  /// What the run has learned of the network, shared with the site's calls; never null.
  std::shared_ptr<RetryPolicy> policy = fresh_policy();
  /// How a fresh location is fetched: on a thread of its own, or (deferred) on the engine's
  /// own thread when the engine next looks for it, as tests on a fake clock need.
  std::launch relocation = std::launch::async;
  /// Where the part files, their records and spares are kept; never null, outlives the engine.
  FileStorage* storage = &real_file_storage();

  /// A policy of its own, for an engine that shares it with nothing.
  static std::shared_ptr<RetryPolicy> fresh_policy();
};

/// The system's clocks, a seeded random source, boot_identity(), the stop requests of
/// os/interrupt.h and `policy`.
FetchEnvironment real_fetch_environment(std::shared_ptr<RetryPolicy> policy);

}  // namespace indir
