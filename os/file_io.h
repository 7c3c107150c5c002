#pragma once

// Files the media engine writes: pieces at any offset into a part file, small records replaced
// whole, and what the machine says about its own start (so a record can tell whether unsynced
// data may have been lost). Every call blocks until the system has taken the data; sync() until it
// is on the disk. Failures throw StorageError with a Turkish description naming the file.
// Backend: posix/file_io_posix.cpp.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace indir {

/// A file written at arbitrary offsets, for pieces of a stream that arrive out of order.
/// Closed when destroyed. Every call throws StorageError with a Turkish description.
class RandomAccessFile {
 public:
  virtual ~RandomAccessFile() = default;

  /// Writes all `size` bytes of `data` at `offset`; the file grows as needed.
  virtual void write_at(std::uint64_t offset, const char* data, std::size_t size) = 0;

  /// Makes the file exactly `size` bytes long, cutting or extending it (with zeros).
  virtual void resize(std::uint64_t size) = 0;

  /// Returns once everything written so far is on the disk.
  virtual void sync() = 0;

  /// Asks the system to start writing `size` bytes at `offset` out to the disk without waiting,
  /// so that a later sync() has little left to wait for. Only a hint: it may do nothing.
  virtual void start_writeback(std::uint64_t offset, std::uint64_t size) = 0;
};

/// A file read at arbitrary offsets, for streams already on disk that are joined into one.
/// Closed when destroyed. Every call throws StorageError with a Turkish description.
class ReadableFile {
 public:
  virtual ~ReadableFile() = default;

  /// The file's size when it was opened.
  virtual std::uint64_t size() const = 0;

  /// Reads exactly `size` bytes at `offset` into `data`; throws when the file ends before.
  virtual void read_at(std::uint64_t offset, char* data, std::size_t size) = 0;
};

/// Opens the existing file `path` for reading. Throws StorageError.
std::unique_ptr<ReadableFile> open_for_reading(const std::filesystem::path& path);

/// Opens `path` for writing, creating it when missing; `truncate` empties an existing file.
/// Throws StorageError.
std::unique_ptr<RandomAccessFile> open_random_access(const std::filesystem::path& path,
                                                     bool truncate);

/// Replaces `path` with `content` so that a crash at any moment leaves either the old or the new
/// file whole: writes `path` + ".tmp", syncs it and renames it over `path`. Throws StorageError.
void replace_file_durably(const std::filesystem::path& path, std::string_view content);

/// Replaces `path` with `content` through `path` + ".tmp" and a rename, without waiting for the
/// disk: whole against the program's death, not against the machine's. Throws StorageError.
void replace_file(const std::filesystem::path& path, std::string_view content);

/// Names the machine's current start: it changes whenever the machine restarts, so data that
/// was written but not synced is known lost when it differs. "" where the system tells none.
std::string boot_identity();

}  // namespace indir
