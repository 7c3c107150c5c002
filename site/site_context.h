#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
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

/// What the site taught the program in this run, for every later call: kept by the client and
/// shared by everything it opens. Read and written on one thread at a time; a call made ahead
/// works on a copy, merged back when its answer is taken.
struct SiteMemory {
  /// The visitor identity sent with every call: learned from the first answer that has one
  /// (read_visitor() keeps it fit for a header), and traded for another only when the site
  /// walls its media.
  std::string visitor;
  /// Visitor identities whose media the site walled: never sent again.
  std::set<std::string, std::less<>> walled_visitors;
  /// Player identity rows (versions) refused as outdated: not asked again.
  std::set<std::size_t> outdated;
  /// Identities (by name) that refused a video or walled its media, and whose table row says
  /// such a refusal holds for the run: not asked again.
  std::set<std::string, std::less<>> closed;

  /// Takes in what `other` learned meanwhile: its visitor when none is known here yet, and
  /// everything it found refused.
  void merge(SiteMemory other) {
    if (visitor.empty() && !walled_visitors.contains(other.visitor)) visitor = other.visitor;
    walled_visitors.merge(other.walled_visitors);
    outdated.merge(other.outdated);
    closed.merge(other.closed);
  }
};

/// The state one download shares between its calls to the site: the transport, the clock and
/// the table, plus what the site taught us along the way. `http`, `clock` and `settings` must
/// outlive it. The site's code never waits, reads the clock or draws a random number but through
/// `clock`, so that tests need no waiting.
struct SiteContext {
  SiteContext(Http& h, Clock& c, const SiteSettings& t,
              std::shared_ptr<NetworkMemory> n = std::make_shared<NetworkMemory>(),
              std::shared_ptr<SiteMemory> m = std::make_shared<SiteMemory>())
      : http(h), clock(c), settings(t), network(std::move(n)), memory(std::move(m)) {}

  Http& http;
  Clock& clock;
  const SiteSettings& settings;
  /// What the run has learned of the network; shared with the media engine and the calls made
  /// ahead. Never null.
  std::shared_ptr<NetworkMemory> network;
  /// What the site taught the run; shared with the client's other downloads. Never null.
  std::shared_ptr<SiteMemory> memory;
  /// For asking the player ahead; none: never ahead. Shared with the client and the calls ahead.
  std::shared_ptr<AheadTransport> ahead;
};

}  // namespace indir
