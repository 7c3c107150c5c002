#pragma once

// The media engine as the rest of the program sees it: a stream's size learned by its first
// request, then streams fetched into part files in bounded byte ranges over a few parallel
// connections, resumable after a failure or a crash, and given their names once whole. Every call
// blocks until it is done or the engine gives up, and throws the program's Turkish errors. The
// engine alone decides when a stream needs a fresh address; its LocationSource brings one. The
// portable core is fetch_run.h; make_media_fetcher() returns the one driver this build has.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "net/media_location.h"
#include "net/retry.h"

namespace indir {

/// One stream to fetch: bytes [0, total) from `source` into the file `path`. While it downloads
/// the bytes sit in part_path(path) beside a resume record (companion_files.h); `path` gets
/// them only once they are whole.
struct FetchJob {
  std::filesystem::path path;
  LocationSource* source = nullptr;  ///< outlives the fetch
  std::uint64_t total = 0;           ///< as size_of() gave it; above 0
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

/// Fetches media streams into files in bounded ranges over a few parallel connections.
/// One object per run of the program; one call at a time.
class MediaFetcher {
 public:
  virtual ~MediaFetcher() = default;

  /// The size of `source`'s stream: as its giver stated it, else learned by the engine's first
  /// request to the media server (its first byte), which is read, retried, redirected and sent
  /// to a fresh address like every other request of the engine. Throws NetworkError, SiteError
  /// (a size past source.largest_size() among them), what the source's renew() throws.
  virtual std::uint64_t size_of(LocationSource& source) = 0;

  /// Fetches every job at once, the streams sharing the same connections: each range written at
  /// its offset, resuming from the record beside its part file, so only missing ranges are
  /// fetched and a hole is never trusted; a fresh location is asked of the job's source after a
  /// 403 or an expired address. Once all are whole, each part file is synced and renamed to its
  /// job's path, and only then its record removed. When one fails the others stop too, each
  /// keeping its part file and record for the next run, and the first failure is thrown
  /// (NetworkError, SiteError, StorageError with a Turkish description, Interrupted); after a
  /// StreamWithdrawn every job's part file and record are removed, since what they hold will
  /// never be used.
  virtual void fetch_all(const std::vector<FetchJob>& jobs) = 0;

  /// fetch_all() of one job.
  void fetch(const FetchJob& job) { fetch_all({job}); }
};

/// The real engine. Redirects are followed only to https addresses for which
/// `redirect_allowed(url)` is true; `clock` (which must outlive it) and `network` are the run's,
/// shared with the site's calls.
std::unique_ptr<MediaFetcher> make_media_fetcher(
    std::function<bool(std::string_view url)> redirect_allowed, Clock& clock,
    std::shared_ptr<NetworkMemory> network);

}  // namespace indir
