#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "mp4/mp4_boxes.h"
#include "mp4/mp4_track.h"
#include "os/file_io.h"

namespace indir {

/// What the join writes besides the two tracks, and how it hears a stop.
struct JoinOptions {
  /// The video's title and channel, written as the file's tags (moov/udta/meta/ilst, ©nam and
  /// ©ART) for players to show; an empty one is left out.
  std::string title;
  std::string channel;
  /// Called while the join works (at its start, then every few thousand samples read, planned or
  /// written): it ends the join by throwing, and what it throws comes through unchanged. The
  /// program passes its stop request's check (throw_if_stopped); none: only the sink hears one.
  std::function<void()> check_stop;
};

/// Joins one H.264 picture track and one AAC sound track into one progressive MP4 written to
/// `out`, each frame shown when its source shows it: an edit list starts a picture with B-frames
/// at its first shown frame and lasts to the end of the last. Throws MediaFormatError (Turkish
/// text, fits after "Hata oluştu: ") when a source is malformed or holds no H.264 picture / AAC
/// sound (read_track); what the sources, the sink and the stop check throw comes through
/// unchanged. Its work and memory grow with the sources' sizes.
void join_picture_and_sound(Mp4Source& picture, Mp4Source& sound, Mp4Sink& out,
                            const JoinOptions& options = {});

/// A file on disk read through the system's file service. Throws StorageError when it cannot be
/// opened or read.
class Mp4FileSource : public Mp4Source {
 public:
  explicit Mp4FileSource(const std::filesystem::path& path) : file_(open_for_reading(path)) {}
  std::uint64_t size() const override { return file_->size(); }
  void read_at(std::uint64_t offset, char* data, std::size_t size) override {
    file_->read_at(offset, data, size);
  }
  ReadableFile& file() { return *file_; }

 private:
  std::unique_ptr<ReadableFile> file_;
};

/// A new file on disk (an existing one is emptied), written front to back through the system's
/// file service. Throws StorageError when it cannot be created or written.
class Mp4FileSink : public Mp4Sink {
 public:
  explicit Mp4FileSink(const std::filesystem::path& path) : file_(open_random_access(path, true)) {}
  void write(const char* data, std::size_t size) override {
    file_->write_at(written_, data, size);
    written_ += size;
  }
  /// From another file on disk the system copies the bytes itself where it can.
  void copy_from(Mp4Source& from, std::uint64_t offset, std::uint64_t size) override {
    auto* source = dynamic_cast<Mp4FileSource*>(&from);
    if (source == nullptr) return Mp4Sink::copy_from(from, offset, size);
    copy_range(source->file(), offset, *file_, written_, size);
    written_ += size;
  }
  /// Returns once everything written is on the disk.
  void sync() { file_->sync(); }

 private:
  std::unique_ptr<RandomAccessFile> file_;
  std::uint64_t written_ = 0;
};

}  // namespace indir
