#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "fetch/media_fetch.h"

namespace indir {

/// The engine's limits. The defaults are the program's own.
struct MediaFetchSettings {
  std::string ca_file;      ///< trust only these certificates; empty: the system's
  long stall_seconds = 30;  ///< a transfer without a byte for this long is dropped and retried
  std::chrono::milliseconds give_up = std::chrono::minutes(2);  ///< without any progress
  std::chrono::milliseconds backoff_base = std::chrono::milliseconds(500);
  int connections = 4;  ///< parallel transfers, 1 to 4
  std::uint64_t range_size =
      10 << 20;  ///< bytes per request, at most 10 MiB: the site slows larger ones
};

/// The real engine with other limits, for tests against a loopback server and for measurements;
/// the program itself always uses make_media_fetcher().
std::unique_ptr<MediaFetcher> make_media_fetcher_for_tests(
    const MediaFetchSettings& settings, std::function<bool(std::string_view url)> redirect_allowed);

}  // namespace indir
