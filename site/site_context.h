#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "os/http.h"
#include "site/site_identities.h"

namespace indir {

/// What the site client needs from the world besides HTTP: the site's code never waits, reads
/// the clock or draws a random number on its own, so that tests need no waiting. All three must
/// be set. A client that asks ahead calls a copy of them from a second thread too, so a copy must
/// share no unguarded state with the original.
struct SiteHooks {
  std::function<void(std::chrono::milliseconds)> sleep;  ///< waits before a retry
  std::function<std::int64_t()> now;                     ///< Unix time in seconds
  std::function<double()> jitter;                        ///< a number in [0, 1)
};

/// A second transport for the player call made ahead on another thread; one call at a time.
struct AheadTransport {
  explicit AheadTransport(Http& h) : http(h) {}

  Http& http;
  std::mutex busy;  ///< held for the whole of one call ahead
};

/// The state one download shares between its calls to the site: the transport, the hooks and
/// the table, plus what the site taught us along the way. `http` and `settings` must outlive it.
struct SiteContext {
  SiteContext(Http& h, SiteHooks k, const SiteSettings& t,
              std::shared_ptr<RetryPolicy> p = std::make_shared<RetryPolicy>())
      : http(h), hooks(std::move(k)), settings(t), policy(std::move(p)) {}

  Http& http;
  SiteHooks hooks;
  const SiteSettings& settings;
  /// When to ask again, and what the run has learned of the network; shared with the media
  /// engine and the calls made ahead. Never null.
  std::shared_ptr<RetryPolicy> policy;
  std::string visitor;  ///< learned from the first answer that has one, never changed;
                        ///< only as read_visitor() keeps it, fit for a header
  /// Player identity rows (versions) refused as outdated in this download: not asked again.
  std::set<std::size_t> outdated;
  /// For asking the player ahead; none: never ahead. Shared with the client and the calls ahead.
  std::shared_ptr<AheadTransport> ahead;
};

}  // namespace indir
