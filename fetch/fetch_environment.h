#pragma once

// What the engine reads from the world besides the network and the part file: two clocks, chance
// and the machine's start. The real ones come from real_fetch_environment(); tests hand in fakes,
// so that the rules about time run without waiting.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace indir {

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
};

/// The system's clocks, a seeded random source and boot_identity(); no stop requests.
FetchEnvironment real_fetch_environment();

}  // namespace indir
