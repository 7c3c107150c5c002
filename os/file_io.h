#pragma once

// Files the media engine writes: pieces at any offset into a part file, small files renamed into
// place, and what the machine says about its own start (so a record can tell whether unsynced
// data may have been lost). Every call blocks until the system has taken the data; sync() until it
// is on the disk. Failures throw StorageError with a Turkish description naming the file.
// No call follows a symbolic link (or, on Windows, a reparse point) at the name it is given: a link
// where a file of ours should be is refused, so nothing is ever written outside the folder asked
// for. Backends: posix/file_io_posix.cpp, win32/file_io_win32.cpp.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace indir {

/// Which file an open file is, whatever its name: the same while it is renamed, another once the
/// name is given to a new file (the device and inode, or the volume and file index on Windows).
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t index = 0;

  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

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

  /// Reads exactly `size` bytes at `offset` into `data`; throws when the file ends before.
  virtual void read_at(std::uint64_t offset, char* data, std::size_t size) = 0;

  /// The file's size now, asked of the open file (not of its name).
  virtual std::uint64_t size() = 0;

  /// Which file this is.
  virtual FileIdentity identity() = 0;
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

/// Opens the existing regular file `path` for reading. Throws StorageError (also for a link).
std::unique_ptr<ReadableFile> open_for_reading(const std::filesystem::path& path);

/// Opens the regular file `path` for reading and writing, creating it when missing; `truncate`
/// empties an existing file. Throws StorageError, also when a link or anything but a regular file
/// stands at `path`.
std::unique_ptr<RandomAccessFile> open_random_access(const std::filesystem::path& path,
                                                     bool truncate);

/// Creates `path` for reading and writing; fails (StorageError) when anything at all, a link
/// included, is already there.
std::unique_ptr<RandomAccessFile> create_new_file(const std::filesystem::path& path);

/// The size of the regular file at `path` (asked of the opened file); nothing when no file, or
/// something other than a file (a folder), is there. Throws StorageError when a link is there.
std::optional<std::uint64_t> regular_file_size(const std::filesystem::path& path);

/// The whole content of the regular file `path`; nothing when it is missing or longer than `cap`
/// bytes. Throws StorageError when a link stands there or it cannot be read.
std::optional<std::string> read_small_file(const std::filesystem::path& path, std::uint64_t cap);

/// How many bytes of the regular file at `path` the disk already holds: its size less the holes
/// nothing was ever written into (a part file grown by resize()); 0 when no regular file is
/// there. Throws StorageError when a link is there.
std::uint64_t bytes_on_disk(const std::filesystem::path& path);

/// The bytes this program may still write into the folder `folder` (what the disk keeps back
/// for its administrator not counted); the largest number when its file system tells no size at
/// all (see usable_space()). Throws StorageError when the folder cannot be asked.
std::uint64_t free_space(const std::filesystem::path& folder);

/// What free_space() makes of a file system's figures: `available` bytes, unless `capacity` is 0.
/// A file system of no blocks at all (a memory disk mounted without a size, some network shares)
/// tells nothing of its room, yet takes files: its room is unknown, not none, and counts as the
/// largest number. Pure.
std::uint64_t usable_space(std::uint64_t capacity, std::uint64_t available);

/// Copies `size` bytes of `from` at `from_offset` into `to` at `to_offset`. Where the system can
/// copy between the two files itself, the bytes never pass through this program; elsewhere, or
/// when the system declines (another file system, ...), they go through a buffer. Throws
/// StorageError, also when `from` ends before.
void copy_range(ReadableFile& from, std::uint64_t from_offset, RandomAccessFile& to,
                std::uint64_t to_offset, std::uint64_t size);

/// Gives the file `from` the name `to`, replacing a file already there; `durable` returns once
/// the new name is on the disk. Throws StorageError when a link stands at `to` (never replaced) or
/// the rename fails (a folder at `to`, ...), leaving `from` as it was.
void rename_file(const std::filesystem::path& from, const std::filesystem::path& to, bool durable);

/// Removes the name `path` (a link itself, never what it points to). Returns whether something
/// was removed; never throws.
bool remove_file(const std::filesystem::path& path) noexcept;

/// The files of a download as the media engine sees them: its part file, the record and its
/// spare beside it. Abstract so that a test can hand in a disk of its own, one that fills at a
/// chosen byte (tests/support/memory_storage.h); the program uses real_file_storage(). Each
/// member does what the free function of the same name above does, with the same failures.
/// Files it opens may not outlive it. Not thread-safe unless the implementation says so (the
/// real one is).
class FileStorage {
 public:
  virtual ~FileStorage() = default;

  virtual std::unique_ptr<RandomAccessFile> open_random_access(const std::filesystem::path& path,
                                                               bool truncate) = 0;
  virtual std::unique_ptr<RandomAccessFile> create_new_file(const std::filesystem::path& path) = 0;
  virtual std::optional<std::uint64_t> regular_file_size(const std::filesystem::path& path) = 0;
  virtual std::optional<std::string> read_small_file(const std::filesystem::path& path,
                                                     std::uint64_t cap) = 0;
  virtual std::uint64_t bytes_on_disk(const std::filesystem::path& path) = 0;
  virtual std::uint64_t free_space(const std::filesystem::path& folder) = 0;
  virtual void rename_file(const std::filesystem::path& from, const std::filesystem::path& to,
                           bool durable) = 0;
  virtual bool remove_file(const std::filesystem::path& path) noexcept = 0;
};

/// The system's files, through the free functions above. Lives as long as the program.
FileStorage& real_file_storage();

/// An exclusive hold on a name, held by this open file until destroyed, released by the system
/// when the program dies. Its file is removed when it is released.
class FileLock {
 public:
  virtual ~FileLock() = default;
};

/// Takes the hold on `path`, creating its file; nothing when another holder, in this program or
/// another, has it. Throws StorageError when the file cannot be made (a link there, ...).
std::unique_ptr<FileLock> try_lock_file(const std::filesystem::path& path);

/// Names the machine's current start: it changes whenever the machine restarts, so data that
/// was written but not synced is known lost when it differs. "" where the system tells none.
std::string boot_identity();

}  // namespace indir
