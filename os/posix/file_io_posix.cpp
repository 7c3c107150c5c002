#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <string>
#include <system_error>
#include <utility>

#include "base/errors.h"
#include "os/file_io.h"
#include "os/file_io_backend.h"
#include "os/system_error.h"

namespace indir {
namespace {

[[noreturn]] void fail(const std::string& what, const std::filesystem::path& path, int error) {
  throw_storage_error(path, what,
                      system_error_text(std::error_code(error, std::generic_category())));
}

/// A descriptor that closes itself.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  int get() const { return fd_; }

  /// Gives the descriptor up to the caller, who closes it.
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

  /// Closes now, so that a failing close (a late write error) is seen. Returns errno or 0.
  int close() {
    const int result = ::close(fd_);
    fd_ = -1;
    return result == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

/// open() that follows no link at the last step and never waits on a pipe. Returns -1 with errno.
int open_no_follow(const std::filesystem::path& path, int flags) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

struct stat stat_of(int fd, const std::filesystem::path& path) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) fail("dosyası okunamadı", path, errno);
  return info;
}

/// ELOOP when a link stands at `path`, else `error`: O_EXCL tells only that something is there.
int link_or(const std::filesystem::path& path, int error) {
  struct stat there {};
  return ::lstat(path.c_str(), &there) == 0 && S_ISLNK(there.st_mode) ? ELOOP : error;
}

/// Opens the regular file `path`; anything else there (a link, a folder, a pipe) is refused.
Descriptor open_file(const std::filesystem::path& path, int flags) {
  Descriptor fd(open_no_follow(path, flags));
  if (fd.get() < 0)
    fail("dosyası açılamadı", path, errno == EEXIST ? link_or(path, EEXIST) : errno);
  if (!S_ISREG(stat_of(fd.get(), path).st_mode)) fail("dosyası açılamadı", path, EISDIR);
  return fd;
}

/// pwrite until all is written. Returns errno or 0.
int write_fully(int fd, std::uint64_t offset, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::pwrite(fd, data, size, static_cast<off_t>(offset));
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return errno;
    if (written == 0) return EIO;
    data += written;
    size -= static_cast<std::size_t>(written);
    offset += static_cast<std::uint64_t>(written);
  }
  return 0;
}

void read_fully(int fd, const std::filesystem::path& path, std::uint64_t offset, char* data,
                std::size_t size) {
  while (size > 0) {
    const ssize_t got = ::pread(fd, data, size, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) fail("dosyası okunamadı", path, errno);
    if (got == 0) throw_storage_error(path, "dosyası beklenenden kısa", "dosya bitti");
    data += got;
    size -= static_cast<std::size_t>(got);
    offset += static_cast<std::uint64_t>(got);
  }
}

// The data and the size, not the times: what a resumed download needs back.
void sync_data(int fd, const std::filesystem::path& path) {
  if (::fdatasync(fd) != 0) fail("dosyası diske yazılamadı", path, errno);
}

void resize_fd(int fd, const std::filesystem::path& path, std::uint64_t size) {
  int result;
  do {
    result = ::ftruncate(fd, static_cast<off_t>(size));
  } while (result != 0 && errno == EINTR);
  if (result != 0) fail("dosyasının boyu ayarlanamadı", path, errno);
}

class PosixRandomAccessFile : public RandomAccessFile {
 public:
  PosixRandomAccessFile(const std::filesystem::path& path, int flags)
      : path_(path), fd_(open_file(path, O_RDWR | flags)) {}

  void write_at(std::uint64_t offset, const char* data, std::size_t size) override {
    if (const int error = write_fully(fd_.get(), offset, data, size)) {
      fail("dosyasına yazılamadı", path_, error);
    }
  }

  void resize(std::uint64_t size) override { resize_fd(fd_.get(), path_, size); }

  void sync() override { sync_data(fd_.get(), path_); }

  void start_writeback(std::uint64_t offset, std::uint64_t size) override {
#ifdef __linux__
    // Disk writes then overlap the download instead of piling up for the next sync.
    ::sync_file_range(fd_.get(), static_cast<off_t>(offset), static_cast<off_t>(size),
                      SYNC_FILE_RANGE_WRITE);
#else
    (void)offset;
    (void)size;
#endif
  }

  void read_at(std::uint64_t offset, char* data, std::size_t size) override {
    read_fully(fd_.get(), path_, offset, data, size);
  }

  std::uint64_t size() override {
    return static_cast<std::uint64_t>(stat_of(fd_.get(), path_).st_size);
  }

  FileIdentity identity() override {
    const struct stat info = stat_of(fd_.get(), path_);
    return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
  }

  int fd() const { return fd_.get(); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  Descriptor fd_;
};

class PosixReadableFile : public ReadableFile {
 public:
  explicit PosixReadableFile(const std::filesystem::path& path)
      : path_(path),
        fd_(open_file(path, O_RDONLY)),
        size_(static_cast<std::uint64_t>(stat_of(fd_.get(), path_).st_size)) {}

  std::uint64_t size() const override { return size_; }

  void read_at(std::uint64_t offset, char* data, std::size_t size) override {
    read_fully(fd_.get(), path_, offset, data, size);
  }

  int fd() const { return fd_.get(); }

 private:
  std::filesystem::path path_;
  Descriptor fd_;
  std::uint64_t size_ = 0;
};

/// Whether copy_file_range() failing with `error` means only that the system will not copy
/// between these two files (other file systems, an old kernel, a file system without the call),
/// so the buffer does it instead.
bool declined(int error) {
  return error == EXDEV || error == ENOSYS || error == EINVAL || error == EOPNOTSUPP;
}

/// Copies within the kernel as far as it will go; returns how many bytes it copied. Stops short
/// when the system declines or copies nothing (the source ended, or a file system, such as
/// /proc's, that reports no bytes): the caller's buffer then finds out which.
std::uint64_t copy_in_kernel(int from, std::uint64_t from_offset, const PosixRandomAccessFile& to,
                             std::uint64_t to_offset, std::uint64_t size) {
  std::uint64_t done = 0;
#ifdef __linux__
  while (done < size) {
    auto in = static_cast<off_t>(from_offset + done);
    auto out = static_cast<off_t>(to_offset + done);
    const ssize_t copied = ::copy_file_range(from, &in, to.fd(), &out, size - done, 0);
    if (copied < 0 && errno == EINTR) continue;
    if (copied < 0 && declined(errno)) break;
    if (copied < 0) fail("dosyasına yazılamadı", to.path(), errno);
    if (copied == 0) break;
    done += static_cast<std::uint64_t>(copied);
  }
#else
  (void)from, (void)from_offset, (void)to, (void)to_offset, (void)size;
#endif
  return done;
}

/// flock()'s hold on an open file; the name goes first, so nobody takes the hold on a file that
/// no longer has it.
class PosixFileLock : public FileLock {
 public:
  PosixFileLock(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  ~PosixFileLock() override { ::unlink(path_.c_str()); }

 private:
  std::filesystem::path path_;
  Descriptor fd_;
};

/// Whether `path` still names the file open as `fd`: another holder may have removed it between
/// our open() and our flock().
bool still_named(int fd, const std::filesystem::path& path) {
  struct stat named {};
  if (::lstat(path.c_str(), &named) != 0) return false;
  const struct stat held = stat_of(fd, path);
  return named.st_dev == held.st_dev && named.st_ino == held.st_ino;
}

/// Opens the folder holding `path`; -1 when it cannot.
int open_folder_of(const std::filesystem::path& path) {
  const std::filesystem::path folder =
      path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

/// What fstat() says of the regular file at `path`; nothing when no file, or something other than
/// a file (a folder), is there. Throws StorageError when a link is there.
std::optional<struct stat> regular_file_stat(const std::filesystem::path& path) {
  const Descriptor fd(open_no_follow(path, O_RDONLY));
  if (fd.get() < 0 && errno == ENOENT) return std::nullopt;
  if (fd.get() < 0) fail("dosyası açılamadı", path, errno);
  const struct stat info = stat_of(fd.get(), path);
  if (!S_ISREG(info.st_mode)) return std::nullopt;
  return info;
}

}  // namespace

std::unique_ptr<RandomAccessFile> open_random_access(const std::filesystem::path& path,
                                                     bool truncate) {
  auto file = std::make_unique<PosixRandomAccessFile>(path, O_CREAT);
  // Only now: a link or a pipe at the name is refused before anything is cut. A file that is
  // empty already is left alone: ext4 takes any cut to nothing for a file being replaced, and
  // writes out all that follows as the file is closed, however much that is.
  if (truncate && file->size() > 0) file->resize(0);
  return file;
}

std::unique_ptr<RandomAccessFile> create_new_file(const std::filesystem::path& path) {
  return std::make_unique<PosixRandomAccessFile>(path, O_CREAT | O_EXCL);
}

std::unique_ptr<ReadableFile> open_for_reading(const std::filesystem::path& path) {
  return std::make_unique<PosixReadableFile>(path);
}

std::optional<std::uint64_t> regular_file_size(const std::filesystem::path& path) {
  const auto info = regular_file_stat(path);
  if (!info) return std::nullopt;
  return static_cast<std::uint64_t>(info->st_size);
}

std::uint64_t bytes_on_disk(const std::filesystem::path& path) {
  const auto info = regular_file_stat(path);
  if (!info) return 0;
  // st_blocks counts units of 512 bytes whatever the file system's block; a hole holds none,
  // and the last block's slack is no byte of the file.
  const auto blocks = static_cast<std::uint64_t>(info->st_blocks) * 512;
  return std::min(blocks, static_cast<std::uint64_t>(info->st_size));
}

void copy_range(ReadableFile& from, std::uint64_t from_offset, RandomAccessFile& to,
                std::uint64_t to_offset, std::uint64_t size) {
  const auto* source = dynamic_cast<PosixReadableFile*>(&from);
  const auto* target = dynamic_cast<PosixRandomAccessFile*>(&to);
  std::uint64_t done = 0;
  if (source != nullptr && target != nullptr) {
    done = copy_in_kernel(source->fd(), from_offset, *target, to_offset, size);
  }
  copy_through_buffer(from, from_offset + done, to, to_offset + done, size - done);
}

std::optional<std::string> read_small_file(const std::filesystem::path& path, std::uint64_t cap) {
  {
    const Descriptor probe(open_no_follow(path, O_RDONLY));
    if (probe.get() < 0 && errno == ENOENT) return std::nullopt;
  }
  PosixReadableFile file(path);
  if (file.size() > cap) return std::nullopt;
  std::string content(file.size(), '\0');
  file.read_at(0, content.data(), content.size());
  return content;
}

void rename_file(const std::filesystem::path& from, const std::filesystem::path& to, bool durable) {
  struct stat there {};
  if (::lstat(to.c_str(), &there) == 0 && S_ISLNK(there.st_mode)) {
    fail("dosyası yerine konamadı", to, ELOOP);
  }
  if (::rename(from.c_str(), to.c_str()) != 0) fail("dosyası yerine konamadı", to, errno);
  if (!durable) return;
  // The rename itself lives in the folder; without this a crash could bring back the old file.
  const int dir = open_folder_of(to);
  if (dir >= 0) {
    ::fsync(dir);  // best effort: some file systems refuse to sync a folder
    ::close(dir);
  }
}

bool remove_file(const std::filesystem::path& path) noexcept { return ::unlink(path.c_str()) == 0; }

std::unique_ptr<FileLock> try_lock_file(const std::filesystem::path& path) {
  // A holder removes the name as it lets go; a few tries outlast any such race.
  for (int attempt = 0; attempt < 8; ++attempt) {
    Descriptor fd = open_file(path, O_RDWR | O_CREAT);
    int result;
    do {
      result = ::flock(fd.get(), LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result != 0 && errno == EWOULDBLOCK) return nullptr;
    if (result != 0) fail("dosyası kilitlenemedi", path, errno);
    if (!still_named(fd.get(), path)) continue;
    return std::make_unique<PosixFileLock>(path, fd.release());
  }
  return nullptr;
}

std::string boot_identity() {
  // Linux gives every start of the machine a random id; elsewhere there is none to read.
  std::ifstream in("/proc/sys/kernel/random/boot_id");
  std::string id;
  std::getline(in, id);
  return id;
}

}  // namespace indir
