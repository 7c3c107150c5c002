#pragma once

// Stop requests from the user while a download runs: Ctrl+C, SIGTERM and SIGHUP on POSIX
// systems; Ctrl+C, Ctrl+Break and closing the console on Windows. While a StopRequests object
// lives, such a request only sets a flag that the download polls, so that it can record what
// arrived and say so before the program ends; outside that time the system's default (the
// program ends at once) applies. One object at a time, made and polled from one thread.
// Backends: posix/interrupt_posix.cpp, win32/interrupt_win32.cpp.

namespace indir {

/// Catches stop requests for as long as it lives.
class StopRequests {
 public:
  /// Starts catching them, forgetting any earlier one.
  StopRequests();

  /// Restores the default. A request that came but was never seen by stop_status() is then
  /// carried out the default way, so that no Ctrl+C is lost.
  ~StopRequests();

  StopRequests(const StopRequests&) = delete;
  StopRequests& operator=(const StopRequests&) = delete;

  /// 0 while no stop was asked for; otherwise the status the program should end with, 128 + the
  /// signal's number (130 for Ctrl+C). Safe to call often: it reads a flag.
  int stop_status();

 private:
  bool seen_ = false;
};

}  // namespace indir
