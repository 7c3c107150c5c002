#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "os/http.h"
#include "site/site_identities.h"

namespace indir {

/// What the site client needs from the world besides HTTP: the site's code never waits, reads
/// the clock or draws a random number on its own, so that tests need no waiting. All three must
/// be set.
struct SiteHooks {
  std::function<void(std::chrono::milliseconds)> sleep;  ///< waits before a retry
  std::function<std::int64_t()> now;                     ///< Unix time in seconds
  std::function<double()> jitter;                        ///< a number in [0, 1)
};

/// The state one download shares between its calls to the site: the transport, the hooks and
/// the table, plus what the site taught us along the way. `http` and `settings` must outlive it.
struct SiteContext {
  SiteContext(Http& h, SiteHooks k, const SiteSettings& t)
      : http(h), hooks(std::move(k)), settings(t) {}

  Http& http;
  SiteHooks hooks;
  const SiteSettings& settings;
  std::string visitor;        ///< learned from the first answer that has one, never changed
  std::size_t preferred = 0;  ///< the player identity that worked last
};

}  // namespace indir
