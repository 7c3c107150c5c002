#pragma once

// What the engine reads from the world besides the network: the run's clock (time, chance, stop
// requests), the machine's start, the run's memory of the network and the files. The real ones
// come from main.cpp; tests hand in fakes, so that the rules about time run without waiting and
// a disk fills when a test says.

#include <future>
#include <memory>
#include <string>

#include "net/retry.h"
#include "os/file_io.h"
#include "os/system.h"

namespace indir {

/// The engine's inputs from the world.
struct FetchEnvironment {
  Clock* clock = nullptr;  ///< never null; outlives the engine
  std::string boot;        ///< the machine's current start as boot_identity() names it; "" unknown
  /// What the run has learned of the network, shared with the site's calls; never null.
  std::shared_ptr<NetworkMemory> network = std::make_shared<NetworkMemory>();
  /// How a fresh location is fetched: on a thread of its own, or (deferred) on the engine's
  /// own thread when the engine next looks for it, as tests on a fake clock need.
  std::launch relocation = std::launch::async;
  /// Where the part files, their records and spares are kept; never null, outlives the engine.
  FileStorage* storage = &real_file_storage();
};

/// `clock`, boot_identity() and `network`.
FetchEnvironment real_fetch_environment(Clock& clock, std::shared_ptr<NetworkMemory> network);

}  // namespace indir
