#include "download/download.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>

#include "base/errors.h"
#include "base/utf8.h"
#include "download/save.h"
#include "download/saved_video.h"
#include "os/console.h"
#include "os/system_error.h"
#include "site/site_address.h"

namespace indir {
namespace {

// What the user sees after stopping a download with Ctrl+C or a signal; what arrived is kept.
constexpr std::string_view kStoppedLine =
    "İndirme durduruldu; bir dahaki sefere kaldığı yerden devam edecek.";

// The lines every video gets before its bytes come. The site's texts may carry terminal escapes
// or line breaks that would forge our own lines.
std::string print_video_lines(DownloadUi& ui, const std::string& site_title,
                              const std::string& label) {
  const std::string title = printable_text(site_title);
  print_line(ui.console, "Video Başlığı: " + title);
  print_line(ui.console, "Seçilen Çözünürlük: " + printable_text(label));
  print_line(ui.console, "İndiriliyor...");
  return title;
}

void print_done(DownloadUi& ui, const std::string& title) {
  print_line(ui.console, title + " indirme tamamlandı.\n");
}

// The title of a video saved earlier: the one the playlist's page gave, else the one its file
// carries, else the site's (one player call), else the one its file's name keeps (where ':' and
// the like had to give way).
std::string saved_title(Video& video, const SavedVideo& saved) {
  if (std::string listed = video.listed_title(); !listed.empty()) return listed;
  if (!saved.tagged_title.empty()) return saved.tagged_title;
  try {
    return video.title();
  } catch (const Error&) {
    return saved.title;
  }
}

// A video whose file an earlier run saved in `folder` is told as saved, with the label of the
// picture the file holds, and asks the site nothing a list already said: a list run again after
// a stop costs none of the session's player calls for what it already has.
bool report_saved(DownloadUi& ui, Video& video, const SavedVideos& saved_videos) {
  const std::optional<SavedVideo> saved = saved_videos.find(video.id());
  if (!saved) return false;
  remove_leftovers_unless_busy(saved->path);
  print_done(ui, print_video_lines(ui, saved_title(video, *saved), saved->label));
  return true;
}

void print_shortfall(DownloadUi& ui, Playlist& playlist) {
  if (const std::string line = playlist.shortfall(); !line.empty()) print_line(ui.console, line);
}

// The videos of a playlist in order, one looked at ahead: while a video is saved, the next one
// is taken from the list and asks the site ahead, so that its turn starts at once. Whatever goes
// wrong in taking it is told at its turn, after the video before it, as if it had waited.
class VideosAhead {
 public:
  explicit VideosAhead(Playlist& playlist) : playlist_(playlist) {}

  // The video whose turn it is now, or nullptr after the last one. Throws what taking it threw.
  std::unique_ptr<Video> next() {
    if (!looked_) return playlist_.next_video();
    looked_ = false;
    if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
    return std::move(upcoming_);
  }

  // Takes the video after the current one and has it ask the site ahead, unless it is saved
  // already and needs no answer.
  void look_ahead(const SavedVideos& saved) {
    looked_ = true;
    try {
      upcoming_ = playlist_.next_video();
    } catch (const std::exception&) {
      failure_ = std::current_exception();
    }
    if (upcoming_ && !saved.find(upcoming_->id())) upcoming_->ask_ahead();
  }

 private:
  Playlist& playlist_;
  bool looked_ = false;
  std::unique_ptr<Video> upcoming_;  // dropped with its answer when a video before it fails
  std::exception_ptr failure_;
};

// Saves every video of `playlist` in turn, counting them in `saved`. The next video asks the site
// only once the current one has its answer, so that no more than one call runs ahead.
void save_videos(DownloadUi& ui, Playlist& playlist, MediaFetcher& fetcher,
                 const std::string& download_folder, const SavedVideos& saved_videos,
                 const FreeSpace& measure, int& saved) {
  VideosAhead videos(playlist);
  std::unique_ptr<Video> video = videos.next();
  if (!video) {
    print_shortfall(ui, playlist);
    throw SiteError("oynatma listesinde indirilebilecek video yok");
  }
  for (; video; video = videos.next()) {
    if (report_saved(ui, *video, saved_videos)) {
      videos.look_ahead(saved_videos);
    } else {
      std::shared_ptr<Stream> selected_stream = get_video_quality(*video);
      videos.look_ahead(saved_videos);
      download_video(ui, fetcher, *video, download_folder, std::move(selected_stream), measure);
    }
    ++saved;
  }
  print_shortfall(ui, playlist);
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

Downloader::Downloader(VideoClient& client, MediaFetcher& fetcher, FreeSpace measure,
                       FolderReader read_folder)
    : client_(client),
      fetcher_(fetcher),
      measure_(std::move(measure)),
      read_folder_(std::move(read_folder)) {}

void Downloader::download_media(DownloadUi& ui, const std::string& url,
                                const std::string& download_folder) {
  try {
    if (names_playlist(url)) {
      download_playlist(ui, url, download_folder);
    } else {
      download_single(ui, url, download_folder);
    }
  } catch (const Interrupted&) {
    print_line(ui.console, std::string(kStoppedLine));
    throw;
  } catch (const std::exception& e) {
    print_line(ui.console, "Hata oluştu: " + describe(e));
    ui.show_warning("Bir hata oluştu. Lütfen geçerli bir YouTube URL'si girin.");
  }
}

// A rate limit ends the list for now; the user needs to know how far it got to resume later.
void Downloader::download_playlist(DownloadUi& ui, const std::string& url,
                                   const std::string& folder) {
  std::unique_ptr<Playlist> playlist = client_.open_playlist(url);
  print_line(ui.console, "Oynatma Listesi Başlığı: " + printable_text(playlist->title()));
  const SavedVideos saved_videos(folder, read_folder_);
  int saved = 0;
  try {
    save_videos(ui, *playlist, fetcher_, folder, saved_videos, measure_, saved);
  } catch (const RateLimited& e) {
    throw RateLimited(
        std::string(e.what()) + "; bu listeden " +
        (saved == 0 ? "hiç video kaydedilmedi" : std::to_string(saved) + " video kaydedildi"));
  }
}

void Downloader::download_single(DownloadUi& ui, const std::string& url,
                                 const std::string& folder) {
  std::unique_ptr<Video> video = client_.open_video(url);
  if (report_saved(ui, *video, SavedVideos(folder, read_folder_))) return;
  download_video(ui, fetcher_, *video, folder, get_video_quality(*video), measure_);
}

std::shared_ptr<Stream> get_video_quality(Video& video) {
  const std::vector<std::shared_ptr<Stream>> streams = video.streams();
  const auto last = std::find_if(streams.rbegin(), streams.rend(),
                                 [](const auto& stream) { return is_progressive_mp4(*stream); });
  if (last == streams.rend()) throw SiteError(std::string(kNoProgressiveMp4));
  return *last;
}

void download_video(DownloadUi& ui, MediaFetcher& fetcher, Video& video,
                    const std::string& download_folder, std::shared_ptr<Stream> selected_stream,
                    const FreeSpace& measure) {
  const std::string title = print_video_lines(ui, video.title(), selected_stream->resolution());
  // A stream refused past some point by every identity that offers it gives way to another way
  // of saving the video, typically the site's single file. The line above would then lie about
  // what the file holds: one more line says what comes instead.
  constexpr int kChoices = 3;
  for (int choice = 1;; ++choice) {
    try {
      save_stream(fetcher, video, *selected_stream, download_folder, measure);
      break;
    } catch (const StreamWithdrawn&) {
      if (choice == kChoices) throw;
    }
    std::shared_ptr<Stream> next = get_video_quality(video);
    if (next->resolution() != selected_stream->resolution()) {
      print_line(ui.console, "Uyarı: site inat etti, " +
                                 printable_text(selected_stream->resolution()) + " alınamadı, " +
                                 printable_text(next->resolution()) + " indiriliyor.");
    }
    selected_stream = std::move(next);
  }
  print_done(ui, title);
}

}  // namespace indir
