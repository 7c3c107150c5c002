#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>

#include "mp4/mp4_boxes.h"
#include "mp4/mp4_track.h"

namespace indir {

/// Joins one H.264 picture track and one AAC sound track into one progressive MP4 written to `out`.
/// Throws SiteError (Turkish text, fits after "Hata oluştu: ") when a source is malformed or holds
/// no H.264 picture / AAC sound; what the source and sink throw comes through unchanged.
void join_picture_and_sound(Mp4Source& picture, Mp4Source& sound, Mp4Sink& out);

/// Reads a file on disk, for tests and tools. Throws StorageError when it cannot be opened or read.
class Mp4FileSource : public Mp4Source {
 public:
  explicit Mp4FileSource(const std::filesystem::path& path);
  std::uint64_t size() const override { return size_; }
  void read_at(std::uint64_t offset, char* data, std::size_t size) override;

 private:
  std::ifstream file_;
  std::uint64_t size_ = 0;
};

/// Writes a new file on disk, for tests and tools. Throws StorageError when it cannot be created
/// or written; close() reports a failed final flush.
class Mp4FileSink : public Mp4Sink {
 public:
  explicit Mp4FileSink(const std::filesystem::path& path);
  void write(const char* data, std::size_t size) override;
  void close();

 private:
  std::ofstream file_;
};

}  // namespace indir
