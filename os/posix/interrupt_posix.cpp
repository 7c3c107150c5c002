#include <signal.h>

#include <atomic>

#include "os/interrupt.h"

namespace indir {
namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The signal that asked to stop, 0 for none. Lock-free, so a signal handler may store it.
std::atomic<int> requested{0};
static_assert(std::atomic<int>::is_always_lock_free);

// Whether the status was read: only a request nobody heard is carried out the default way.
std::atomic<bool> seen{false};

extern "C" void note_stop_request(int signal_number) { requested.store(signal_number); }

void set_handler(void (*handler)(int)) {
  struct sigaction action = {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  // Disk writes and reads carry on; the network loop wakes on its own within a fraction of a
  // second and looks at the flag.
  action.sa_flags = SA_RESTART;
  for (int signal_number : kStopSignals) sigaction(signal_number, &action, nullptr);
}

}  // namespace

StopRequests::StopRequests() {
  requested.store(0);
  seen.store(false);
  set_handler(&note_stop_request);
}

StopRequests::~StopRequests() {
  set_handler(SIG_DFL);
  const int unseen = seen.load() ? 0 : requested.exchange(0);
  if (unseen != 0) raise(unseen);
}

int stop_requested() {
  const int signal_number = requested.load();
  if (signal_number == 0) return 0;
  seen.store(true);
  return 128 + signal_number;
}

}  // namespace indir
