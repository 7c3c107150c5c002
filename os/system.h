#pragma once

// What the program asks of the machine besides files, the network, the console and sound: time,
// chance, waiting, and where the running program lives.
//
// Time: one Clock serves the whole run. Waits and deadlines read its steady clock; the wall
// clock is read only to compare with a media address's expire= time, which the site states in
// unix seconds. Chance (the jitter of retries) comes from the same object, and so does the one
// wait that the program makes on purpose, which ends early when the user asks to stop. The real
// Clock is made once, in main.cpp; tests hand in a fake one that moves only when they move it.
// Backends: system.cpp (portable), linux/system_linux.cpp, win32/system_win32.cpp.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>

namespace indir {

/// A moment on the steady clock, which times waits, stalls, give-ups and checkpoints.
using SteadyTime = std::chrono::steady_clock::time_point;

/// Time, chance and the program's one wait. Every member may be called from any thread.
class Clock {
 public:
  virtual ~Clock() = default;

  /// The steady clock: never set back, the same on every thread.
  virtual SteadyTime now() = 0;

  /// The wall clock in unix seconds, as a media address's expire= counts; for nothing else.
  virtual std::int64_t unix_now() = 0;

  /// A number in [0, 1), for the jitter of waits.
  virtual double unit_random() = 0;

  /// 0 while the user has not asked to stop; else the status the program ends with (see
  /// os/interrupt.h).
  virtual int stop_status() = 0;

  /// Waits `wait`, or less: returns false at once when `dropped` is (or becomes) true, and
  /// throws Interrupted when the user asks to stop meanwhile.
  virtual bool sleep_unless(std::chrono::milliseconds wait, const std::atomic<bool>& dropped) = 0;

  /// Waits `wait`; ends early, throwing Interrupted, when the user asks to stop meanwhile.
  void sleep(std::chrono::milliseconds wait) {
    const std::atomic<bool> never{false};
    sleep_unless(wait, never);
  }
};

/// The machine's clocks, a seeded random source and the stop requests of os/interrupt.h.
std::unique_ptr<Clock> make_system_clock();

/// The absolute folder that holds the running program's executable. Throws StorageError when
/// the system cannot tell.
std::filesystem::path program_folder();

/// The folder of the files installed with the program, derived from `program_folder`: beside
/// the .exe on Windows, `<bin>/../share/indir` for an installation under a Unix prefix.
std::filesystem::path installed_data_folder(const std::filesystem::path& program_folder);

}  // namespace indir
