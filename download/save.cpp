#include "download/save.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <system_error>
#include <vector>

#include "base/errors.h"
#include "base/text.h"
#include "base/utf8.h"
#include "download/file_names.h"
#include "download/saved_video.h"
#include "fetch/companion_files.h"
#include "mp4/mp4_join.h"
#include "os/file_io.h"
#include "os/interrupt.h"
#include "os/system_error.h"

namespace indir {
namespace {

namespace fs = std::filesystem;

// `folder` as a path, created when missing. A name with control characters is refused before
// anything is made: a NUL would cut it short, and the others are no folder the user meant.
fs::path prepare_folder(const std::string& folder) {
  if (!is_plain_text(folder)) {
    throw StorageError(quote_name(folder) +
                       " klasörü kullanılamadı: klasör adında kontrol karakteri var");
  }
  const fs::path dir = path_from_utf8(folder);
  std::error_code ec;
  if (!dir.empty()) fs::create_directories(dir, ec);
  if (ec) throw storage_error(folder, "klasörü oluşturulamadı", ec);
  return dir;
}

// Only a regular file of the stream's size is a complete source; a link there is refused
// (StorageError).
bool is_complete(const fs::path& file, std::uint64_t size) {
  return regular_file_size(file) == size;
}

void remove_files(std::initializer_list<fs::path> files) {
  for (const fs::path& file : files) remove_file(file);
}

// The hold of this run on the files of `final_path`, for the whole of its saving: no other run
// writes them meanwhile.
std::unique_ptr<FileLock> hold_files_of(const fs::path& final_path) {
  auto lock = try_lock_file(lock_path(final_path));
  if (!lock) throw StorageError("bu video şu an başka bir indir tarafından indiriliyor");
  return lock;
}

// ---- Room on the disk

// Bytes a saving needs beyond its files: the file system spends some space on its own books,
// the joined file's index is counted in no source's size, and other programs write meanwhile.
// A hundredth of the files, and never under 16 MiB, keeps a check that passes by a hair from
// ending in a full disk all the same.
std::uint64_t with_margin(std::uint64_t bytes) {
  constexpr std::uint64_t kLeastMargin = 16 << 20;
  return bytes + std::max(bytes / 100, kLeastMargin);
}

// Throws StorageError, touching nothing, unless the folder of `final_path` can take what the
// video's files hold at their largest, `peak` bytes, of which `held` are there already.
void check_room(const fs::path& final_path, std::uint64_t peak, std::uint64_t held,
                const FreeSpace& measure) {
  const std::uint64_t whole = with_margin(peak);
  const std::uint64_t needed = whole - std::min(held, whole);
  const std::uint64_t available = measure(final_path.parent_path());
  if (available >= needed) return;
  throw StorageError("klasörde yer yetmiyor: bu video için " + size_text(needed, true) +
                     " gerekiyor, " + size_text(available, false) + " boş");
}

// A stream that is one file: fetched into NAME.part and renamed by the engine.
void save_whole(MediaFetcher& fetcher, LocationSource& source, const fs::path& final_path,
                const FreeSpace& measure) {
  const std::uint64_t total = fetcher.size_of(source);
  if (saved_label(final_path, total)) return remove_leftovers(final_path);
  check_room(final_path, total, bytes_on_disk(part_path(final_path)), measure);
  fetcher.fetch({final_path, &source, total});
}

// One source of a joined video: fetched into NAME<suffix>.part, kept complete as NAME<suffix>.
struct JoinSource {
  LocationSource& source;
  fs::path done;
  std::uint64_t total = 0;

  fs::path part() const { return part_path(done); }
};

// Throws StorageError unless the folder can take both sources and the file joined from them,
// which is as large as they are, at once: after the join, before the sources go. What they
// hold already counts, and so does an earlier attempt's NAME.part, which the join replaces.
void check_room_for_join(const std::vector<JoinSource>& sources, const fs::path& final_path,
                         const FreeSpace& measure) {
  std::uint64_t peak = 0;
  std::uint64_t held = bytes_on_disk(part_path(final_path));
  for (const JoinSource& s : sources) {
    peak += 2 * s.total;
    held += bytes_on_disk(s.done) + bytes_on_disk(s.part());
  }
  check_room(final_path, peak, held, measure);
}

// Fetches the sources that are not complete yet, together, and gives each its complete name.
void fetch_sources(MediaFetcher& fetcher, std::vector<JoinSource>& sources) {
  std::vector<FetchJob> jobs;
  for (JoinSource& s : sources) {
    if (!is_complete(s.done, s.total)) jobs.push_back({s.done, &s.source, s.total});
  }
  if (!jobs.empty()) fetcher.fetch_all(jobs);
}

// The joined file as it is written: a stop asked for meanwhile ends the join at its next write
// or its next piece of samples, however the file sink copies them.
class StoppableSink : public Mp4Sink {
 public:
  explicit StoppableSink(const fs::path& path) : file_(path) {}
  void write(const char* data, std::size_t size) override {
    throw_if_stopped();
    file_.write(data, size);
  }
  void copy_from(Mp4Source& from, std::uint64_t offset, std::uint64_t size) override {
    throw_if_stopped();
    file_.copy_from(from, offset, size);
  }
  void sync() { file_.sync(); }

 private:
  Mp4FileSink file_;
};

// Joins the complete sources into NAME.part, puts it on the disk and gives it its final name.
// A run that dies or stops here joins again from the same sources.
void join_into_place(const JoinSource& picture, const JoinSource& sound, const fs::path& final_path,
                     const JoinOptions& options) {
  const fs::path part = part_path(final_path);
  remove_download(final_path);  // an earlier single-file attempt's bytes and record
  try {
    Mp4FileSource picture_file(picture.done);
    Mp4FileSource sound_file(sound.done);
    StoppableSink out(part);
    join_picture_and_sound(picture_file, sound_file, out, options);
    out.sync();
  } catch (const MediaFormatError&) {
    // Sources that cannot be joined are no resume point: the next try fetches them anew.
    remove_files({part, picture.done, sound.done});
    throw;
  } catch (...) {
    remove_file(part);  // half a join is worth nothing; the sources are
    throw;
  }
  rename_file(part, final_path, true);
  remove_files({picture.done, sound.done});
}

// A stream that comes as a picture stream and a sound stream: both fetched, then joined.
void save_joined(MediaFetcher& fetcher, LocationSource& picture, LocationSource& sound,
                 const fs::path& final_path, const FreeSpace& measure, const JoinOptions& options) {
  if (saved_label(final_path)) return remove_leftovers(final_path);
  std::vector<JoinSource> sources = {{picture, picture_path(final_path), fetcher.size_of(picture)},
                                     {sound, sound_path(final_path), fetcher.size_of(sound)}};
  check_room_for_join(sources, final_path, measure);
  fetch_sources(fetcher, sources);
  // The download took time, and others may have filled the disk meanwhile.
  check_room_for_join(sources, final_path, measure);
  join_into_place(sources[0], sources[1], final_path, options);
}

}  // namespace

void save_stream(MediaFetcher& fetcher, Video& video, Stream& stream, const std::string& folder,
                 const FreeSpace& measure) {
  // From here to the end a stop asked for by the user is heard wherever the saving waits (the
  // size probe, the transfers, a fresh address, the join) and ends it with Interrupted, what
  // arrived on record.
  const StopRequests stops;
  std::vector<std::unique_ptr<LocationSource>> sources = stream.sources();
  const fs::path final_path =
      prepare_folder(folder) / path_from_utf8(video_file_name(video.title(), video.id()));
  const auto hold = hold_files_of(final_path);
  if (!stream.joined() && sources.size() == 1) {
    return save_whole(fetcher, *sources[0], final_path, measure);
  }
  if (stream.joined() && sources.size() == 2) {
    // The joined file carries what the video is, for players and file managers to show.
    JoinOptions options{video.title(), video.channel(), throw_if_stopped};
    return save_joined(fetcher, *sources[0], *sources[1], final_path, measure, options);
  }
  throw SiteError("site bu akış için beklenmeyen sayıda kaynak verdi");
}

}  // namespace indir
