/*
 * Bundles the engine's real inputs; relocation and storage keep the struct's defaults.
 */
#include "fetch/fetch_environment.h"

#include <utility>

#include "os/file_io.h"

namespace indir {

FetchEnvironment real_fetch_environment(Clock& clock, std::shared_ptr<NetworkMemory> network) {
  return {&clock, boot_identity(), std::move(network)};
}

}  // namespace indir
