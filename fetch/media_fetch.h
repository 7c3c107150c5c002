#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace indir {

/// Where the stream can be fetched now. A fresh one is asked for after a 403 or expiry.
struct MediaLocation {
  std::string url;         ///< https address of the whole stream (may hold expire=)
  std::string user_agent;  ///< sent with every media request
};

/// Fetches a media stream into a file in bounded ranges over a few parallel connections.
/// One object per download session.
class MediaFetcher {
 public:
  virtual ~MediaFetcher() = default;

  /// Fetches bytes [0, total) into `part_path`, each range written at its offset, resuming from
  /// the record beside it (part_path + ".ranges"): only missing ranges are fetched, a hole is
  /// never trusted. `relocate` gives a fresh location after a 403 or an expired url; what it
  /// throws comes through unchanged. Returns once every byte is on disk (synced), after removing
  /// the record; the caller renames the part file. Throws NetworkError / SiteError /
  /// StorageError with a Turkish description; the part file and the record then stay for the
  /// next resume.
  virtual void fetch(const std::filesystem::path& part_path, std::uint64_t total,
                     MediaLocation location, const std::function<MediaLocation()>& relocate) = 0;
};

/// The real engine. Redirects are followed only to https addresses for which
/// `redirect_allowed(url)` is true.
std::unique_ptr<MediaFetcher> make_media_fetcher(
    std::function<bool(std::string_view url)> redirect_allowed);

}  // namespace indir
