#pragma once

// Where a media stream is fetched from, and the interface through which the media engine asks
// for a fresh address. The engine alone decides *when* one is needed (the address expired by a
// clock it trusts, or was refused); whoever gave the stream decides *which call* brings it (the
// site: the same identity with a fresh visitor, another identity, a plain renewal).

#include <cstdint>
#include <optional>
#include <string>

#include "base/errors.h"

namespace indir {

/// Where the stream can be fetched now.
struct MediaLocation {
  std::string url;         ///< https address of the whole stream (may hold expire=)
  std::string user_agent;  ///< sent with every media request
};

/// Why a fresh location is asked for, so that the giver can tell an address that merely expired
/// from one that is refused again where the last one was.
struct RelocateReason {
  enum class Why {
    kRefused,  ///< the server said 403 to the current address
    kExpired,  ///< the address's expire= time has passed
  };
  Why why = Why::kRefused;
  std::uint64_t bytes_done = 0;  ///< bytes of the stream on record when asked
  /// Bytes that arrived through the location being replaced (transfers started with an earlier
  /// one may still bring bytes after it was replaced: those count for their own).
  std::uint64_t bytes_from_location = 0;
  /// The stream's size as the engine holds it (0 while it is not known): a fresh location must
  /// bring the same bytes.
  std::uint64_t total = 0;
};

/// The stream cannot be had any more (every way of fetching it is refused past some point), but
/// the video may still be saved another way: its giver lists its streams anew without this one.
class StreamWithdrawn : public SiteError {
 public:
  using SiteError::SiteError;
};

/// One stream as its giver sees it: where it is now, what its size is said to be, and the calls
/// that bring a fresh address.
class LocationSource {
 public:
  virtual ~LocationSource() = default;

  /// Where the stream can be fetched now; asks nothing of anyone.
  virtual MediaLocation location() = 0;

  /// The stream's size as its giver stated it, if it did.
  virtual std::optional<std::uint64_t> stated_size() = 0;

  /// The largest size believable for the stream: a media server stating more is not believed.
  virtual std::uint64_t largest_size() = 0;

  /// A fresh location for `reason`. May block for as long as the giver's calls take and runs on
  /// a thread of the engine's own, never at the same time as another call on the sources of one
  /// video. Throws what ends the fetch (StreamWithdrawn, SiteError, NetworkError, Interrupted).
  virtual MediaLocation renew(const RelocateReason& reason) = 0;
};

}  // namespace indir
