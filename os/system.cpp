/*
 * Implements Clock with the standard library's clocks and random engine; stop requests come from
 * os/interrupt.h, and sleep_unless polls for them between short naps, as nothing wakes it early.
 */
#include "os/system.h"

#include <algorithm>
#include <mutex>
#include <random>
#include <thread>

#include "os/interrupt.h"

namespace indir {
namespace {

class SystemClock : public Clock {
 public:
  SteadyTime now() override { return std::chrono::steady_clock::now(); }

  std::int64_t unix_now() override {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }

  double unit_random() override {
    const std::lock_guard hold(random_mutex_);
    return std::uniform_real_distribution<double>(0.0, 1.0)(random_);
  }

  int stop_status() override { return stop_requested(); }

  bool sleep_unless(std::chrono::milliseconds wait, const std::atomic<bool>& dropped) override {
    // Short enough that a stop is heard at once, long enough to cost nothing.
    constexpr std::chrono::milliseconds kCheck{50};
    // A 120 ms wait naps 50, 50 and 20 ms, then ends with left at -30. Both checks come before the
    // time test, so even a zero wait reports a stop or a drop, the stop first.
    for (auto left = wait;; left -= kCheck) {
      throw_if_stopped();
      if (dropped.load()) return false;
      if (left.count() <= 0) return true;
      std::this_thread::sleep_for(std::min(left, kCheck));
    }
  }

 private:
  // Guards random_, whose state changes with each draw.
  std::mutex random_mutex_;
  std::mt19937 random_{std::random_device()()};
};

}  // namespace

std::unique_ptr<Clock> make_system_clock() { return std::make_unique<SystemClock>(); }

}  // namespace indir
