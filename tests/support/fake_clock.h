#pragma once

// A clock that moves only when the test moves it: its waits are recorded and pass at once,
// moving both clocks on by the wait.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "base/errors.h"
#include "os/system.h"

namespace indir::testing {

class FakeClock : public Clock {
 public:
  SteadyTime steady = SteadyTime() + std::chrono::hours(1);
  std::int64_t unix = 1'700'000'000;
  double random = 0.0;
  int stop = 0;  ///< what a stop request asks the program to end with; 0: none
  /// Called with every wait before it passes (may throw to end it, or move the clocks).
  std::function<void(std::chrono::milliseconds)> on_sleep;

  SteadyTime now() override { return steady; }
  std::int64_t unix_now() override { return unix; }
  double unit_random() override { return random; }
  int stop_status() override { return stop; }

  bool sleep_unless(std::chrono::milliseconds wait, const std::atomic<bool>& dropped) override {
    {
      const std::lock_guard hold(mutex_);
      sleeps_.push_back(wait);
    }
    if (on_sleep) on_sleep(wait);
    if (stop != 0) throw Interrupted(stop);
    if (dropped.load()) return false;
    steady += wait;
    unix += std::chrono::duration_cast<std::chrono::seconds>(wait).count();
    return true;
  }

  /// Forgets the waits asked for so far.
  void clear_sleeps() {
    const std::lock_guard hold(mutex_);
    sleeps_.clear();
  }

  /// The waits asked for so far, in milliseconds.
  std::vector<std::int64_t> sleeps() const {
    const std::lock_guard hold(mutex_);
    std::vector<std::int64_t> out;
    for (auto wait : sleeps_) out.push_back(wait.count());
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::chrono::milliseconds> sleeps_;
};

}  // namespace indir::testing
