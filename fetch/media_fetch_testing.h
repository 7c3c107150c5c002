#pragma once

// The media engine's driver (libcurl's, or WinHTTP's on Windows), as the tests and the benchmark
// reach it with limits of their own.

#include <functional>
#include <memory>
#include <string_view>

#include "fetch/fetch_environment.h"
#include "fetch/media_fetch.h"

namespace indir {

/// The real engine with other limits, for tests against a loopback server and for measurements;
/// the program itself always uses make_media_fetcher().
std::unique_ptr<MediaFetcher> make_media_fetcher_for_tests(
    const MediaFetchSettings& settings, std::function<bool(std::string_view url)> redirect_allowed,
    std::shared_ptr<RetryPolicy> policy = FetchEnvironment::fresh_policy());

}  // namespace indir
