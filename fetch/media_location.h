#pragma once

// Where the engine fetches from: the current location of the stream and when to trade it for a
// fresh one (its expire= has passed, or the server said 403), which redirects may be followed,
// and when fresh locations stop being worth asking for. Blocks only inside `relocate`, whose
// exceptions come through unchanged; throws SiteError when a rule says stop.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "fetch/media_fetch.h"

namespace indir {

/// The location of one fetch and the rules for replacing it.
class LocationKeeper {
 public:
  /// Starts at `location`. `relocate` gives a fresh one (may be empty: none to give);
  /// `redirect_allowed` says which https addresses a redirect may lead to (empty: none);
  /// `unix_now` reads the wall clock in unix seconds.
  LocationKeeper(MediaLocation location, Relocate relocate,
                 std::function<bool(std::string_view)> redirect_allowed,
                 std::function<std::int64_t()> unix_now);

  /// The location to ask now.
  const MediaLocation& current() const { return location_; }

  /// Counts the locations used so far; a transfer notes the one it was started with.
  unsigned generation() const { return generation_; }

  /// Before a transfer starts, with `bytes_done` of the stream on record: trades a location whose
  /// expire= has passed for a fresh one. When even the fresh one looks expired our clock is
  /// wrong, and from then on only a 403 counts. Throws SiteError, or what `relocate` throws.
  void renew_if_expired(std::uint64_t bytes_done);

  /// After a 403 to a transfer started with location `generation`, with `bytes_done` of the
  /// stream on record: the address is spent, and one fresh location serves every transfer,
  /// however many were refused. Throws like renew_if_expired(); `reason` goes into the message.
  void after_forbidden(unsigned generation, const std::string& reason, std::uint64_t bytes_done);

  /// Notes that `bytes` arrived through a transfer started with location `generation`: fresh
  /// locations are worth asking for again.
  void progress(unsigned generation, std::uint64_t bytes) {
    relocations_ = 0;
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
  int relocations_ = 0;  // since the last byte arrived
  std::uint64_t bytes_from_current_ = 0;
  bool trust_expiry_ = true;
};

}  // namespace indir
