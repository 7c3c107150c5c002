#include <windows.h>

#include <atomic>

#include "os/interrupt.h"

namespace indir {
namespace {

// The status asked for, 0 for none. Console control handlers run on a thread of their own.
std::atomic<int> requested{0};
// Set once the download has recorded what arrived: closing the console ends the process as soon
// as the handler returns, so the handler waits for it (Windows allows about 5 seconds).
HANDLE recorded = nullptr;

// Whether the status was read: only a request nobody heard is carried out the default way.
std::atomic<bool> seen{false};

constexpr int kSigint = 2;
constexpr int kSighup = 1;
constexpr int kSigbreak = 21;
constexpr DWORD kCloseWaitMs = 4000;

BOOL WINAPI note_stop_request(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
      requested.store(128 + kSigint);
      return TRUE;
    case CTRL_BREAK_EVENT:
      requested.store(128 + kSigbreak);
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      requested.store(128 + kSighup);
      if (recorded) WaitForSingleObject(recorded, kCloseWaitMs);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

StopRequests::StopRequests() {
  requested.store(0);
  seen.store(false);
  if (!recorded) recorded = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (recorded) ResetEvent(recorded);
  SetConsoleCtrlHandler(&note_stop_request, TRUE);
}

StopRequests::~StopRequests() {
  if (recorded) SetEvent(recorded);
  SetConsoleCtrlHandler(&note_stop_request, FALSE);
  const int unseen = seen.load() ? 0 : requested.exchange(0);
  if (unseen != 0) ExitProcess(static_cast<UINT>(unseen));
}

int stop_requested() {
  const int status = requested.load();
  if (status != 0) seen.store(true);
  return status;
}

}  // namespace indir
