#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "net/retry.h"
#include "os/http.h"
#include "os/system.h"
#include "site/site_identities.h"

namespace indir {

/// A second transport for the player call made ahead on another thread; one call at a time.
struct AheadTransport {
  explicit AheadTransport(Http& h) : http(h) {}

  Http& http;
  std::mutex busy;  ///< held for the whole of one call ahead
};

/// The state one download shares between its calls to the site: the transport, the clock and
/// the table, plus what the site taught us along the way. `http`, `clock` and `settings` must
/// outlive it. The site's code never waits, reads the clock or draws a random number but through
/// `clock`, so that tests need no waiting.
struct SiteContext {
  SiteContext(Http& h, Clock& c, const SiteSettings& t,
              std::shared_ptr<NetworkMemory> n = std::make_shared<NetworkMemory>())
      : http(h), clock(c), settings(t), network(std::move(n)) {}

  Http& http;
  Clock& clock;
  const SiteSettings& settings;
  /// What the run has learned of the network; shared with the media engine and the calls made
  /// ahead. Never null.
  std::shared_ptr<NetworkMemory> network;
  /// The visitor identity sent with every call: learned from the first answer that has one
  /// (read_visitor() keeps it fit for a header), and traded for a fresh one only when the site
  /// walls its media (take_fresh_visitor()).
  std::string visitor;
  /// Player identity rows (versions) refused as outdated in this download: not asked again.
  std::set<std::size_t> outdated;
  /// For asking the player ahead; none: never ahead. Shared with the client and the calls ahead.
  std::shared_ptr<AheadTransport> ahead;
};

}  // namespace indir
