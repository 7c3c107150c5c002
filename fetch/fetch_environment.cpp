/*
 * Binds the engine's inputs to the system: clocks and stop requests are read at every call, the
 * boot identity once, here.
 */
#include "fetch/fetch_environment.h"

#include <memory>
#include <random>

#include "fetch/retry_policy.h"
#include "os/file_io.h"
#include "os/interrupt.h"

namespace indir {

std::shared_ptr<RetryPolicy> FetchEnvironment::fresh_policy() {
  return std::make_shared<RetryPolicy>();
}

FetchEnvironment real_fetch_environment(std::shared_ptr<RetryPolicy> policy) {
  // Shared, since copying the environment copies the lambda: separate generators would repeat the
  // same numbers.
  auto random = std::make_shared<std::mt19937>(std::random_device()());
  return {
      [] { return std::chrono::steady_clock::now(); },
      [] {
        return std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
      },
      [random] { return std::uniform_real_distribution<double>(0.0, 1.0)(*random); },
      boot_identity(),
      &stop_requested,
      std::move(policy),
  };
}

}  // namespace indir
