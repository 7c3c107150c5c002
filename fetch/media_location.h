#pragma once

// Where the engine fetches from: the current location of the stream and when to trade it for a
// fresh one (its expire= has passed, or the server said 403), which redirects may be followed,
// and when fresh locations stop being worth asking for. A fresh location is asked for on a thread
// of its own, since the site may take a minute to give one (its waits on "try again later"
// included): meanwhile the engine goes on with the transfers it has, writes its records and hears
// a stop request. Throws SiteError when a rule says stop, and what `relocate` throws, unchanged.

#include <cstdint>
#include <functional>
#include <future>
#include <string>
#include <string_view>

#include "fetch/media_fetch.h"

namespace indir {

/// The location of one fetch and the rules for replacing it. Used from one thread; only
/// `relocate` runs on another.
class LocationKeeper {
 public:
  /// Starts at `location`. `relocate` gives a fresh one (may be empty: none to give); it runs on
  /// a thread of its own and must share nothing unguarded with the caller's. `redirect_allowed`
  /// says which https addresses a redirect may lead to (empty: none); `unix_now` reads the wall
  /// clock in unix seconds; `launch` says how `relocate` runs (deferred: within poll()).
  LocationKeeper(MediaLocation location, Relocate relocate,
                 std::function<bool(std::string_view)> redirect_allowed,
                 std::function<std::int64_t()> unix_now, std::launch launch = std::launch::async);

  /// Waits for a fresh location still being fetched; its answer is dropped.
  ~LocationKeeper();

  LocationKeeper(LocationKeeper&&) = default;
  LocationKeeper& operator=(LocationKeeper&&) = delete;

  /// The location to ask now.
  const MediaLocation& current() const { return location_; }

  /// Counts the locations used so far; a transfer notes the one it was started with.
  unsigned generation() const { return generation_; }

  /// True while a fresh location is being fetched: no transfer should start meanwhile.
  bool renewing() const { return pending_.valid(); }

  /// Takes the fresh location once it has come; true when it came now. Throws what `relocate`
  /// threw.
  bool poll();

  /// Before a transfer starts, with `bytes_done` of the stream on record: starts trading a
  /// location whose expire= has passed for a fresh one. When even the fresh one looks expired our
  /// clock is wrong, and from then on only a 403 counts. Throws SiteError.
  void renew_if_expired(std::uint64_t bytes_done);

  /// After a 403 to a transfer started with location `generation`, with `bytes_done` of the
  /// stream on record: the address is spent, and one fresh location serves every transfer,
  /// however many were refused. Throws like renew_if_expired(); `reason` goes into the message.
  void after_forbidden(unsigned generation, const std::string& reason, std::uint64_t bytes_done);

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

  MediaLocation location_;
  Relocate relocate_;
  std::function<bool(std::string_view)> redirect_allowed_;
  std::function<std::int64_t()> unix_now_;
  unsigned generation_ = 0;
  int fruitless_ = 0;  // fresh locations asked for since the last byte arrived
  std::uint64_t bytes_from_current_ = 0;
  bool trust_expiry_ = true;
  bool renewing_expired_ = false;  // the pending location replaces an expired one
  std::launch launch_;
  std::future<MediaLocation> pending_;
};

}  // namespace indir
