#pragma once

// The media engine as the rest of the program sees it: one stream of known size fetched into a
// part file in bounded byte ranges over a few parallel connections, resumable after a failure or
// a crash. fetch() blocks until the stream is whole or the engine gives up, and throws the
// program's Turkish errors. The portable core is fetch_run.h; make_media_fetcher() returns the
// one driver this build has.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fetch/retry_policy.h"

namespace indir {

/// Where the stream can be fetched now. A fresh one is asked for after a 403 or expiry.
struct MediaLocation {
  std::string url;         ///< https address of the whole stream (may hold expire=)
  std::string user_agent;  ///< sent with every media request
};

/// Why a location is asked for, so that the giver can tell an address that merely expired from
/// one that is refused again where the last one was.
struct RelocateReason {
  enum class Why {
    kRefused,  ///< the server said 403 to the current address
    kExpired,  ///< the address's expire= time has passed
    kStart,    ///< a fetch starts: the current address, unless it has expired
  };
  Why why = Why::kRefused;
  std::uint64_t bytes_done = 0;  ///< bytes of the stream on record when asked
  /// Bytes that arrived through the location being replaced (transfers started with an earlier
  /// one may still bring bytes after it was replaced: those count for their own).
  std::uint64_t bytes_from_location = 0;
};

/// Gives a fresh location; what it throws ends the fetch and comes through unchanged.
using Relocate = std::function<MediaLocation(const RelocateReason& reason)>;

/// One stream to fetch: bytes [0, total) into `part_path`, starting at `location`.
struct FetchJob {
  std::filesystem::path part_path;
  std::uint64_t total = 0;
  MediaLocation location;
  Relocate relocate;
};

/// The engine's limits. The defaults are the program's own.
struct MediaFetchSettings {
  std::string ca_file;  ///< trust only these certificates; empty: the system's
  /// A transfer that brings fewer than `stall_bytes` in `stall_seconds` is stalled: it is
  /// dropped and its piece retried, and only bytes that beat this rate count as progress.
  long stall_seconds = 30;
  std::size_t stall_bytes = 16 * 1024;
  std::chrono::milliseconds give_up = std::chrono::minutes(2);  ///< without any progress
  /// The waits of a piece that failed, and how often in a row it may fail without a byte.
  RetryRule retry{std::chrono::milliseconds(250), std::chrono::seconds(8), 12};
  int connections = 4;  ///< parallel transfers, 1 to 4
  std::uint64_t range_size =
      10 << 20;  ///< bytes per request, at most 10 MiB: the site slows larger ones
};

/// Fetches a media stream into a file in bounded ranges over a few parallel connections.
/// One object per download session; one fetch() at a time.
class MediaFetcher {
 public:
  virtual ~MediaFetcher() = default;

  /// Fetches `job`: bytes [0, total) into its part file, each range written at its offset,
  /// resuming from the record beside it (see companion_files.h): only missing ranges
  /// are fetched, a hole is never trusted. `relocate` gives a fresh location after a 403 or an
  /// expired url. Returns once every byte is on disk (synced), after removing the record; the
  /// caller renames the part file. Throws NetworkError / SiteError / StorageError with a Turkish
  /// description; the part file and the record then stay for the next resume.
  virtual void fetch(const FetchJob& job) = 0;

  /// Fetches every job at once, the streams sharing the same connections, each as fetch() does.
  /// Returns when all are whole. When one fails the others stop too, each keeping its record;
  /// the first failure is thrown.
  virtual void fetch_all(const std::vector<FetchJob>& jobs) = 0;
};

/// The real engine. Redirects are followed only to https addresses for which
/// `redirect_allowed(url)` is true; `policy` is the run's, shared with the site's calls.
std::unique_ptr<MediaFetcher> make_media_fetcher(
    std::function<bool(std::string_view url)> redirect_allowed,
    std::shared_ptr<RetryPolicy> policy);

}  // namespace indir
