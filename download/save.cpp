#include "download/save.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <system_error>

#include "base/errors.h"
#include "download/file_names.h"

namespace indir {
namespace {

namespace fs = std::filesystem;

fs::path utf8_path(std::string_view text) {
  return fs::path(std::u8string(text.begin(), text.end()));
}

std::string utf8_name(const fs::path& path) {
  const std::u8string name = path.u8string();
  return std::string(name.begin(), name.end());
}

// `folder` as a path, created when missing.
fs::path prepare_folder(const std::string& folder) {
  const fs::path dir = utf8_path(folder);
  std::error_code ec;
  if (!dir.empty()) fs::create_directories(dir, ec);
  if (ec) throw StorageError("klasör oluşturulamadı: " + folder);
  return dir;
}

bool is_complete(const fs::path& file, std::uint64_t size) {
  std::error_code ec;
  return fs::is_regular_file(file, ec) && fs::file_size(file, ec) == size && !ec;
}

fs::path part_path(const fs::path& final_path) {
  fs::path part = final_path;
  part += utf8_path(kPartSuffix);
  return part;
}

}  // namespace

void save_stream(MediaFetcher& fetcher, Video& video, const StreamInfo& stream,
                 const std::string& folder) {
  std::vector<std::unique_ptr<MediaSource>> sources = video.media_sources(stream);
  if (sources.size() != 1) throw SiteError("birleştirilecek akışlar henüz indirilemiyor");
  MediaSource* source = sources.front().get();
  const fs::path final_path =
      prepare_folder(folder) / utf8_path(video_file_name(video.title(), video.id()));
  const std::uint64_t total = source->size();
  if (is_complete(final_path, total)) return;
  const fs::path part = part_path(final_path);
  fetcher.fetch({part, total, source->location(),
                 [source](const RelocateReason& reason) { return source->relocate(reason); }});
  std::error_code ec;
  fs::rename(part, final_path, ec);
  if (ec) throw StorageError("dosya son adına taşınamadı: " + utf8_name(final_path));
}

}  // namespace indir
