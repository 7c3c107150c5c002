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

// Only a regular file of the stream's size is saved; a link there is refused (StorageError).
bool is_complete(const fs::path& file, std::uint64_t size) {
  return regular_file_size(file) == size;
}

void remove_files(std::initializer_list<fs::path> files) {
  for (const fs::path& file : files) remove_file(file);
}

void discard_record(const fs::path& part) {
  remove_files({record_path(part), record_spare_path(part)});
}

// Removes a part file and its record: what they hold will never be used.
void discard_part(const fs::path& part) {
  remove_file(part);
  discard_record(part);
}

// Gives a complete part file its name, and only then drops its record: a rename that fails keeps
// the download for the next run.
void move_into_place(const fs::path& part, const fs::path& to) {
  rename_file(part, to, true);
  discard_record(part);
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

FetchJob job_for(MediaSource& source, const fs::path& part, std::uint64_t total) {
  return {part, total, source.location(),
          [&source](const RelocateReason& reason) { return source.next_location(reason); }};
}

// A stream that is one file: fetched into NAME.part and renamed.
void save_whole(MediaFetcher& fetcher, MediaSource& source, const fs::path& final_path,
                const FreeSpace& measure) {
  const std::uint64_t total = source.size();
  if (is_complete(final_path, total)) return;
  const fs::path part = part_path(final_path);
  check_room(final_path, total, bytes_on_disk(part), measure);
  try {
    fetcher.fetch(job_for(source, part, total));
  } catch (const StreamWithdrawn&) {
    discard_part(part);  // the stream that filled it is gone for good
    throw;
  }
  move_into_place(part, final_path);
}

// One source of a joined video: fetched into NAME<suffix>.part, kept complete as NAME<suffix>.
struct JoinSource {
  MediaSource& source;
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
    if (!is_complete(s.done, s.total)) jobs.push_back(job_for(s.source, s.part(), s.total));
  }
  try {
    fetcher.fetch_all(jobs);
  } catch (const StreamWithdrawn&) {
    for (const JoinSource& s : sources) discard_part(s.part());
    throw;
  }
  for (const JoinSource& s : sources) {
    if (!is_complete(s.done, s.total)) move_into_place(s.part(), s.done);
  }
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
void join_into_place(const JoinSource& picture, const JoinSource& sound,
                     const fs::path& final_path) {
  const fs::path part = part_path(final_path);
  discard_part(part);  // an earlier single-file attempt's bytes and record
  try {
    Mp4FileSource picture_file(picture.done);
    Mp4FileSource sound_file(sound.done);
    StoppableSink out(part);
    join_picture_and_sound(picture_file, sound_file, out);
    out.sync();
  } catch (const SiteError&) {
    // Sources that cannot be joined are no resume point: the next try fetches them anew.
    remove_files({part, picture.done, sound.done});
    throw;
  } catch (...) {
    remove_file(part);  // half a join is worth nothing; the sources are
    throw;
  }
  move_into_place(part, final_path);
  remove_files({picture.done, sound.done});
}

// A stream that comes as a picture stream and a sound stream: both fetched, then joined.
void save_joined(MediaFetcher& fetcher, MediaSource& picture, MediaSource& sound,
                 const fs::path& final_path, const FreeSpace& measure) {
  // The joined file's size is known only once it is made, and only complete files ever get
  // the final name: one that is there is saved.
  if (regular_file_size(final_path).value_or(0) > 0) return;
  std::vector<JoinSource> sources = {{picture, picture_path(final_path), picture.size()},
                                     {sound, sound_path(final_path), sound.size()}};
  check_room_for_join(sources, final_path, measure);
  fetch_sources(fetcher, sources);
  // The download took time, and others may have filled the disk meanwhile.
  check_room_for_join(sources, final_path, measure);
  join_into_place(sources[0], sources[1], final_path);
}

}  // namespace

void save_stream(MediaFetcher& fetcher, Video& video, const StreamInfo& stream,
                 const std::string& folder, const FreeSpace& measure) {
  // From here to the end a stop asked for by the user is heard wherever the saving waits (the
  // size probe, the transfers, a fresh address, the join) and ends it with Interrupted, what
  // arrived on record.
  const StopRequests stops;
  std::vector<std::unique_ptr<MediaSource>> sources = video.media_sources(stream);
  const fs::path final_path =
      prepare_folder(folder) / path_from_utf8(video_file_name(video.title(), video.id()));
  const auto hold = hold_files_of(final_path);
  if (sources.size() == 1) return save_whole(fetcher, *sources[0], final_path, measure);
  if (sources.size() == 2) {
    return save_joined(fetcher, *sources[0], *sources[1], final_path, measure);
  }
  throw SiteError("site bu akış için beklenmeyen sayıda kaynak verdi");
}

void save_chosen_stream(MediaFetcher& fetcher, Video& video, StreamInfo stream,
                        const std::string& folder, const StreamChoice& choose,
                        const FreeSpace& measure) {
  // A stream refused past some point by every identity that offers it gives way to another
  // way of saving the video, typically a picture and a sound stream joined.
  constexpr int kChoices = 3;
  for (int choice = 1;; ++choice) {
    try {
      return save_stream(fetcher, video, stream, folder, measure);
    } catch (const StreamWithdrawn&) {
      if (choice == kChoices) throw;
    }
    stream = choose(video);
  }
}

}  // namespace indir
