/*
 * Turns the polled stop status into an Interrupted exception, and sleeps in slices so that polling
 * continues.
 */
#include "os/interrupt.h"

#include <algorithm>
#include <thread>

#include "base/errors.h"

namespace indir {
namespace {

constexpr std::chrono::milliseconds kStopCheck{50};

}  // namespace

void throw_if_stopped() {
  if (const int status = stop_requested()) throw Interrupted(status);
}

void sleep_unless_stopped(std::chrono::milliseconds wait) {
  // 120 ms sleeps 50, 50, 20, then polls at -30.
  for (auto left = wait;; left -= kStopCheck) {
    throw_if_stopped();
    if (left.count() <= 0) return;
    std::this_thread::sleep_for(std::min(left, kStopCheck));
  }
}

}  // namespace indir
