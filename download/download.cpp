#include "download/download.h"

#include <algorithm>
#include <filesystem>
#include <memory>

#include "base/errors.h"
#include "base/utf8.h"
#include "download/save.h"
#include "os/console.h"
#include "os/system_error.h"
#include "site/site_address.h"

namespace indir {
namespace {

// What the user sees after stopping a download with Ctrl+C or a signal; what arrived is kept.
constexpr std::string_view kStoppedLine =
    "İndirme durduruldu; bir dahaki sefere kaldığı yerden devam edecek.";

void print_shortfall(DownloadUi& ui, Playlist& playlist) {
  if (const std::string line = playlist.shortfall(); !line.empty()) print_line(ui.console, line);
}

// Saves every video of `playlist` in turn, counting them in `saved`.
void save_videos(DownloadUi& ui, Playlist& playlist, MediaFetcher& fetcher,
                 const std::string& download_folder, int& saved) {
  std::unique_ptr<Video> video = playlist.next_video();
  if (!video) {
    print_shortfall(ui, playlist);
    throw SiteError("oynatma listesinde indirilebilecek video yok");
  }
  for (; video; video = playlist.next_video()) {
    const StreamInfo selected_stream = get_video_quality(*video);
    download_video(ui, fetcher, *video, download_folder, selected_stream);
    ++saved;
  }
  print_shortfall(ui, playlist);
}

// A rate limit ends the list for now; the user needs to know how far it got to resume later.
void download_playlist(DownloadUi& ui, VideoClient& client, MediaFetcher& fetcher,
                       const std::string& url, const std::string& download_folder) {
  std::unique_ptr<Playlist> playlist = client.open_playlist(url);
  print_line(ui.console, "Oynatma Listesi Başlığı: " + printable_text(playlist->title()));
  int saved = 0;
  try {
    save_videos(ui, *playlist, fetcher, download_folder, saved);
  } catch (const RateLimited& e) {
    throw RateLimited(
        std::string(e.what()) + "; bu listeden " +
        (saved == 0 ? "hiç video kaydedilmedi" : std::to_string(saved) + " video kaydedildi"));
  }
}

void download_single(DownloadUi& ui, VideoClient& client, MediaFetcher& fetcher,
                     const std::string& url, const std::string& download_folder) {
  std::unique_ptr<Video> video = client.open_video(url);
  const StreamInfo selected_stream = get_video_quality(*video);
  download_video(ui, fetcher, *video, download_folder, selected_stream);
}

// Our own failures carry Turkish text; the file library's English gives way to ours; anything
// else gets a Turkish frame.
std::string describe(const std::exception& e) {
  if (dynamic_cast<const Error*>(&e) != nullptr) return e.what();
  if (const auto* fs_error = dynamic_cast<const std::filesystem::filesystem_error*>(&e)) {
    return storage_error(*fs_error).what();
  }
  return std::string("beklenmeyen bir sorun çıktı (") + e.what() + ")";
}

}  // namespace

void download_media(DownloadUi& ui, VideoClient& client, MediaFetcher& fetcher,
                    const std::string& url, const std::string& download_folder) {
  try {
    if (names_playlist(url)) {
      download_playlist(ui, client, fetcher, url, download_folder);
    } else {
      download_single(ui, client, fetcher, url, download_folder);
    }
  } catch (const Interrupted&) {
    print_line(ui.console, std::string(kStoppedLine));
    throw;
  } catch (const std::exception& e) {
    print_line(ui.console, "Hata oluştu: " + describe(e));
    ui.show_warning("Bir hata oluştu. Lütfen geçerli bir YouTube URL'si girin.");
  }
}

StreamInfo get_video_quality(Video& video) {
  const std::vector<StreamInfo> streams = video.streams();
  const auto last = std::find_if(streams.rbegin(), streams.rend(), is_progressive_mp4);
  if (last == streams.rend()) throw SiteError(std::string(kNoProgressiveMp4));
  return *last;
}

void download_video(DownloadUi& ui, MediaFetcher& fetcher, Video& video,
                    const std::string& download_folder, const StreamInfo& selected_stream) {
  // The site's text may carry terminal escapes or line breaks that would forge our own lines.
  const std::string title = printable_text(video.title());
  print_line(ui.console, "Video Başlığı: " + title);
  print_line(ui.console, "Seçilen Çözünürlük: " + selected_stream.resolution);
  print_line(ui.console, "İndiriliyor...");
  save_chosen_stream(fetcher, video, selected_stream, download_folder, get_video_quality);
  print_line(ui.console, title + " indirme tamamlandı.\n");
}

}  // namespace indir
