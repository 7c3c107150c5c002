#include <windows.h>

#include "os/interrupt_backend.h"

namespace indir {
namespace {

// Set once the download has recorded what arrived: closing the console ends the process as soon
// as the handler returns, so the handler waits for it (Windows allows about 5 seconds).
HANDLE recorded = nullptr;

constexpr int kSigint = 2;
constexpr int kSighup = 1;
constexpr int kSigbreak = 21;
constexpr DWORD kCloseWaitMs = 4000;

// Console control handlers run on a thread of their own.
BOOL WINAPI on_console_event(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
      note_stop_request(128 + kSigint);
      return TRUE;
    case CTRL_BREAK_EVENT:
      note_stop_request(128 + kSigbreak);
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      note_stop_request(128 + kSighup);
      if (recorded) WaitForSingleObject(recorded, kCloseWaitMs);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

void catch_stop_requests() {
  if (!recorded) recorded = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (recorded) ResetEvent(recorded);
  SetConsoleCtrlHandler(&on_console_event, TRUE);
}

void release_stop_requests() {
  if (recorded) SetEvent(recorded);
  SetConsoleCtrlHandler(&on_console_event, FALSE);
}

void carry_out_stop_request(int status) { ExitProcess(static_cast<UINT>(status)); }

}  // namespace indir
