#pragma once

// Where the engine fetches one stream from: the current location and when to trade it for a
// fresh one (its expire= has passed by a clock the engine trusts, or the server said 403), which
// redirects may be followed, and when fresh locations stop being worth asking for. This is the
// one place that decides *when* a fresh address is needed; the stream's LocationSource decides
// which call brings it. A fresh location is asked for on a thread of its own, since the site may
// take a minute to give one (its waits on "try again later" included): meanwhile the engine goes
// on with the transfers it has, writes its records and hears a stop request. Throws SiteError
// when a rule says stop, and what the source's renew() throws, unchanged.

#include <cstdint>
#include <functional>
#include <future>
#include <string>
#include <string_view>

#include "net/media_location.h"
#include "net/retry.h"
#include "os/system.h"

namespace indir {

/// The location of one stream and the rules for replacing it. Used from one thread; only the
/// source's renew() runs on another.
class LocationState {
 public:
  /// Starts at `source`'s current location, which the site has just given: when even that looks
  /// expired, the wall clock is wrong and `network` is told to distrust it. `redirect_allowed`
  /// says which https addresses a redirect may lead to (empty: none); `clock` reads the wall
  /// clock for expire=; `launch` says how renew() runs (deferred: within poll()). `source`,
  /// `clock` and `network` must outlive the state.
  LocationState(LocationSource& source, std::function<bool(std::string_view)> redirect_allowed,
                Clock& clock, NetworkMemory& network, std::launch launch = std::launch::async);

  /// Waits for a fresh location still being fetched; its answer is dropped.
  ~LocationState();

  LocationState(LocationState&&) = default;
  LocationState& operator=(LocationState&&) = delete;

  /// The location to ask now.
  const MediaLocation& current() const { return location_; }

  /// Counts the locations used so far; a transfer notes the one it was started with.
  unsigned generation() const { return generation_; }

  /// True while a fresh location is being fetched: no transfer should start meanwhile.
  bool renewing() const { return pending_.valid(); }

  /// Takes the fresh location once it has come; true when it came now. Throws what renew()
  /// threw.
  bool poll();

  /// Before a transfer starts, with `bytes_done` of a stream of `total` bytes on record: starts
  /// trading a location whose expire= has passed for a fresh one. When even the fresh one looks
  /// expired the clock is wrong, and from then on only a 403 counts. Throws SiteError.
  void renew_if_expired(std::uint64_t bytes_done, std::uint64_t total);

  /// After a 403 to a transfer started with location `generation`, with `bytes_done` of a
  /// stream of `total` bytes on record: the address is spent, and one fresh location serves every
  /// transfer, however many were refused. Throws like renew_if_expired(); `reason` goes into the
  /// message.
  void after_forbidden(unsigned generation, const std::string& reason, std::uint64_t bytes_done,
                       std::uint64_t total);

  /// Notes that `bytes` arrived through a transfer started with location `generation`: fresh
  /// locations are worth asking for again.
  void progress(unsigned generation, std::uint64_t bytes) {
    fruitless_ = 0;
    if (generation == generation_) bytes_from_current_ += bytes;
  }

  /// Where a redirect from `from` to `location` leads, after `redirects` earlier ones. Throws
  /// SiteError for too many redirects, a missing or non-https target, or one not allowed.
  std::string redirect_target(const std::string& from, std::string_view location,
                              int redirects) const;

 private:
  bool looks_expired() const;
  void relocate(const std::string& reason, const RelocateReason& why);

  LocationSource* source_;
  std::function<bool(std::string_view)> redirect_allowed_;
  Clock* clock_;
  NetworkMemory* network_;
  MediaLocation location_;
  unsigned generation_ = 0;
  int fruitless_ = 0;  // fresh locations asked for since the last byte arrived
  std::uint64_t bytes_from_current_ = 0;
  bool renewing_expired_ = false;  // the pending location replaces an expired one
  std::launch launch_;
  std::future<MediaLocation> pending_;
};

}  // namespace indir
