#include "os/interrupt.h"

#include <atomic>

#include "base/errors.h"
#include "os/interrupt_backend.h"

namespace indir {
namespace {

// The status a stop request asked for, 0 for none. Lock-free, so a signal handler may store it.
std::atomic<int> requested{0};
static_assert(std::atomic<int>::is_always_lock_free);

// Whether the status was read: only a request nobody heard is carried out the default way.
std::atomic<bool> seen{false};

}  // namespace

void note_stop_request(int status) noexcept { requested.store(status); }

StopRequests::StopRequests() {
  requested.store(0);
  seen.store(false);
  catch_stop_requests();
}

StopRequests::~StopRequests() {
  release_stop_requests();
  // Whether heard or not, the request ends with its StopRequests.
  const int status = requested.exchange(0);
  if (status != 0 && !seen.load()) carry_out_stop_request(status);
}

int stop_requested() {
  const int status = requested.load();
  if (status != 0) seen.store(true);
  return status;
}

void throw_if_stopped() {
  if (const int status = stop_requested()) throw Interrupted(status);
}

}  // namespace indir
