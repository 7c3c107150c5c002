#pragma once

// The media engine's driver (libcurl's, or WinHTTP's on Windows), as the tests and the benchmark
// reach it with limits of their own.

#include <functional>
#include <memory>
#include <string_view>

#include "fetch/fetch_environment.h"
#include "fetch/media_fetch.h"

namespace indir {

/// The machine's clock and a memory of the network of its own.
inline FetchEnvironment system_environment() {
  static const std::unique_ptr<Clock> clock = make_system_clock();
  return real_fetch_environment(*clock, std::make_shared<NetworkMemory>());
}

/// The real engine with other limits, for tests against a loopback server and for measurements;
/// the program itself always uses make_media_fetcher().
std::unique_ptr<MediaFetcher> make_media_fetcher_for_tests(
    const MediaFetchSettings& settings, std::function<bool(std::string_view url)> redirect_allowed,
    FetchEnvironment environment = system_environment());

}  // namespace indir
