#pragma once

// Stop requests from the user while a video is being saved: Ctrl+C, SIGTERM and SIGHUP on POSIX
// systems; Ctrl+C, Ctrl+Break and closing the console on Windows. While a StopRequests object
// lives, such a request only sets a flag that every wait of the saving polls through
// stop_requested() (the transfers, the size probe, a player call made meanwhile, the join), so
// that what arrived is recorded and said before the program ends; outside that time the system's
// default (the program ends at once) applies. One StopRequests at a time, made on one thread.
// The bookkeeping is interrupt.cpp's; the backends, posix/interrupt_posix.cpp and
// win32/interrupt_win32.cpp, only catch the requests (interrupt_backend.h).

namespace indir {

/// Catches stop requests for as long as it lives.
class StopRequests {
 public:
  /// Starts catching them, forgetting any earlier one.
  StopRequests();

  /// Restores the default. A request that came but was never seen by stop_requested() is then
  /// carried out the default way, so that no Ctrl+C is lost.
  ~StopRequests();

  StopRequests(const StopRequests&) = delete;
  StopRequests& operator=(const StopRequests&) = delete;
};

/// 0 while no stop was asked for (or no StopRequests lives); otherwise the status the program
/// should end with, 128 + the signal's number (130 for Ctrl+C). Reads a flag: safe to call often,
/// from any thread.
int stop_requested();

/// Throws Interrupted when a stop was asked for (stop_requested()).
void throw_if_stopped();

}  // namespace indir
