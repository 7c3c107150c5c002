#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <system_error>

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
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  int get() const { return fd_; }

  /// Closes now, so that a failing close (a late write error) is seen. Returns errno or 0.
  int close() {
    const int result = ::close(fd_);
    fd_ = -1;
    return result == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

Descriptor open_file(const std::filesystem::path& path, int flags) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) fail("dosyası açılamadı", path, errno);
  return Descriptor(fd);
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

void sync_fd(int fd, const std::filesystem::path& path) {
  if (::fsync(fd) != 0) fail("dosyası diske yazılamadı", path, errno);
}

// The data and the size, not the times: what a resumed download needs back.
void sync_data(int fd, const std::filesystem::path& path) {
  if (::fdatasync(fd) != 0) fail("dosyası diske yazılamadı", path, errno);
}

class PosixRandomAccessFile : public RandomAccessFile {
 public:
  PosixRandomAccessFile(const std::filesystem::path& path, bool truncate)
      : path_(path), fd_(open_file(path, O_WRONLY | O_CREAT | (truncate ? O_TRUNC : 0))) {}

  void write_at(std::uint64_t offset, const char* data, std::size_t size) override {
    if (const int error = write_fully(fd_.get(), offset, data, size)) {
      fail("dosyasına yazılamadı", path_, error);
    }
  }

  void resize(std::uint64_t size) override {
    int result;
    do {
      result = ::ftruncate(fd_.get(), static_cast<off_t>(size));
    } while (result != 0 && errno == EINTR);
    if (result != 0) fail("dosyasının boyu ayarlanamadı", path_, errno);
  }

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

 private:
  std::filesystem::path path_;
  Descriptor fd_;
};

class PosixReadableFile : public ReadableFile {
 public:
  explicit PosixReadableFile(const std::filesystem::path& path)
      : path_(path), fd_(open_file(path, O_RDONLY)) {
    struct stat info {};
    if (::fstat(fd_.get(), &info) != 0) fail("dosyası okunamadı", path_, errno);
    size_ = static_cast<std::uint64_t>(info.st_size);
  }

  std::uint64_t size() const override { return size_; }

  void read_at(std::uint64_t offset, char* data, std::size_t size) override {
    while (size > 0) {
      const ssize_t got = ::pread(fd_.get(), data, size, static_cast<off_t>(offset));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) fail("dosyası okunamadı", path_, errno);
      if (got == 0) throw_storage_error(path_, "dosyası beklenenden kısa", "dosya bitti");
      data += got;
      size -= static_cast<std::size_t>(got);
      offset += static_cast<std::uint64_t>(got);
    }
  }

 private:
  std::filesystem::path path_;
  Descriptor fd_;
  std::uint64_t size_ = 0;
};

void write_new_file(const std::filesystem::path& path, std::string_view content, bool sync) {
  Descriptor fd = open_file(path, O_WRONLY | O_CREAT | O_TRUNC);
  if (const int error = write_fully(fd.get(), 0, content.data(), content.size())) {
    fail("dosyasına yazılamadı", path, error);
  }
  if (sync) sync_fd(fd.get(), path);
  if (const int error = fd.close()) fail("dosyasına yazılamadı", path, error);
}

void write_and_rename(const std::filesystem::path& path, std::string_view content, bool sync) {
  std::filesystem::path temporary = path;
  temporary += ".tmp";
  try {
    write_new_file(temporary, content, sync);
    if (::rename(temporary.c_str(), path.c_str()) != 0)
      fail("dosyası yerine konamadı", path, errno);
  } catch (const StorageError&) {
    ::unlink(temporary.c_str());
    throw;
  }
}

}  // namespace

std::unique_ptr<RandomAccessFile> open_random_access(const std::filesystem::path& path,
                                                     bool truncate) {
  return std::make_unique<PosixRandomAccessFile>(path, truncate);
}

std::unique_ptr<ReadableFile> open_for_reading(const std::filesystem::path& path) {
  return std::make_unique<PosixReadableFile>(path);
}

void replace_file_durably(const std::filesystem::path& path, std::string_view content) {
  write_and_rename(path, content, true);
  // The rename itself lives in the folder; without this a crash could bring back the old file.
  const std::filesystem::path folder =
      path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);  // best effort: some file systems refuse to sync a folder
    ::close(dir);
  }
}

void replace_file(const std::filesystem::path& path, std::string_view content) {
  write_and_rename(path, content, false);
}

std::string boot_identity() {
  // Linux gives every start of the machine a random id; elsewhere there is none to read.
  std::ifstream in("/proc/sys/kernel/random/boot_id");
  std::string id;
  std::getline(in, id);
  return id;
}

}  // namespace indir
