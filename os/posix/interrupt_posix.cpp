#include <signal.h>

#include "os/interrupt_backend.h"

namespace indir {
namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void on_stop_signal(int signal_number) { note_stop_request(128 + signal_number); }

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

void catch_stop_requests() { set_handler(&on_stop_signal); }

void release_stop_requests() { set_handler(SIG_DFL); }

void carry_out_stop_request(int status) { raise(status - 128); }

}  // namespace indir
