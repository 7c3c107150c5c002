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

/// The engine's inputs from the world. Every function must be set.
struct FetchEnvironment {
  std::function<FetchTime()> now;          ///< the steady clock
  std::function<std::int64_t()> unix_now;  ///< the wall clock in unix seconds, as expire= counts
  std::function<double()> unit_random;     ///< a number in [0, 1), for jitter
  std::string boot;  ///< the machine's current start as boot_identity() names it; "" unknown
};

/// The system's clocks, a seeded random source and boot_identity().
FetchEnvironment real_fetch_environment();

}  // namespace indir
