#pragma once

// How much memory the test process holds, for tests that check that something does not grow.

#ifdef _WIN32
#include <windows.h>
// after windows.h, whose types it uses
#include <psapi.h>
#else
#include <unistd.h>

#include <fstream>
#endif

#include <cstdint>

namespace indir {

/// The bytes of the process that are in memory now (its working set, or resident set); zero when
/// the system does not say. Not its private bytes: wine gives none.
inline std::int64_t process_memory() {
#ifdef _WIN32
  PROCESS_MEMORY_COUNTERS counters{};
  if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return 0;
  return static_cast<std::int64_t>(counters.WorkingSetSize);
#else
  std::int64_t size = 0;
  std::int64_t resident = 0;
  std::ifstream("/proc/self/statm") >> size >> resident;
  return resident * sysconf(_SC_PAGESIZE);
#endif
}

}  // namespace indir
