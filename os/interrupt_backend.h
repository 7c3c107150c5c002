#pragma once

// What each stop-request backend (posix/, win32/) gives os/interrupt.cpp, which keeps the
// bookkeeping they share: the status asked for, whether anyone heard it, and when a request
// nobody heard is carried out. Portable: no system call.

namespace indir {

/// Notes that the user asked to stop, the program then to end with `status` (128 + the signal's
/// number). Lock-free: safe in a signal handler and on any thread.
void note_stop_request(int status) noexcept;

/// Installs the system's handler of stop requests, which calls note_stop_request().
void catch_stop_requests();

/// Gives the stop requests back to the system's default handling.
void release_stop_requests();

/// Ends the program as the system's default would for the request of `status`, which came while
/// they were caught and was never heard. Called once they are released.
void carry_out_stop_request(int status);

}  // namespace indir
