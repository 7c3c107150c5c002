// Files on Windows, through the wide calls so that every path the user can name works, whatever
// its characters or (behind the \\?\ prefix) its length.
#include "os/win32/file_io_win32.h"

#include <windows.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "base/errors.h"
#include "os/file_io.h"
#include "os/file_io_backend.h"
#include "os/system_error.h"
#include "os/win32/wide.h"

namespace indir {
namespace {

// Below MAX_PATH with room for the 8.3 name CreateDirectory insists on.
constexpr std::size_t kLongPath = 248;

// `what` is a plain string so that nothing between the failing call and GetLastError() among the
// arguments can change the error.
[[noreturn]] void fail(const char* what, const std::filesystem::path& path, DWORD error) {
  throw_storage_error(
      path, what,
      system_error_text(std::error_code(static_cast<int>(error), std::system_category())));
}

[[noreturn]] void refuse(const char* what, const std::filesystem::path& path,
                         StorageProblem problem) {
  throw_storage_error(path, what, storage_problem_text(problem));
}

struct HandleCloser {
  void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using Handle = std::unique_ptr<std::remove_pointer_t<HANDLE>, HandleCloser>;

// Others may read, write and delete meanwhile, as they may on POSIX systems: the lock of a video's
// files, not the share mode, keeps a second run out.
constexpr DWORD kShared = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

/// CreateFileW on the reparse point itself (never what it points to); null when it fails, the
/// error then in GetLastError().
Handle open_handle(const std::filesystem::path& path, DWORD access, DWORD share, DWORD disposition,
                   DWORD flags) {
  const HANDLE handle =
      CreateFileW(system_path(path).c_str(), access, share, nullptr, disposition,
                  flags | FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  return Handle(handle == INVALID_HANDLE_VALUE ? nullptr : handle);
}

BY_HANDLE_FILE_INFORMATION info_of(HANDLE file, const std::filesystem::path& path) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file, &info)) fail("dosyası okunamadı", path, GetLastError());
  return info;
}

/// Refuses a link or a folder where a file of ours should be.
void expect_regular(HANDLE file, const std::filesystem::path& path) {
  const DWORD attributes = info_of(file, path).dwFileAttributes;
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    refuse("dosyası açılamadı", path, StorageProblem::kLink);
  }
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    refuse("dosyası açılamadı", path, StorageProblem::kNotAFile);
  }
}

Handle open_file(const std::filesystem::path& path, DWORD access, DWORD disposition) {
  Handle file = open_handle(path, access, kShared, disposition, FILE_ATTRIBUTE_NORMAL);
  if (!file) fail("dosyası açılamadı", path, GetLastError());
  expect_regular(file.get(), path);
  return file;
}

OVERLAPPED at(std::uint64_t offset) {
  OVERLAPPED position{};
  position.Offset = static_cast<DWORD>(offset);
  position.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return position;
}

/// The largest piece one call moves.
DWORD piece(std::size_t size) { return static_cast<DWORD>(std::min<std::size_t>(size, 1 << 30)); }

/// Writes all of `data` at `offset`. Returns Windows' error or 0.
DWORD write_fully(HANDLE file, std::uint64_t offset, const char* data, std::size_t size) {
  while (size > 0) {
    DWORD written = 0;
    OVERLAPPED position = at(offset);
    if (!WriteFile(file, data, piece(size), &written, &position)) return GetLastError();
    if (written == 0) return ERROR_WRITE_FAULT;
    data += written;
    size -= written;
    offset += written;
  }
  return 0;
}

void read_fully(HANDLE file, const std::filesystem::path& path, std::uint64_t offset, char* data,
                std::size_t size) {
  while (size > 0) {
    DWORD got = 0;
    OVERLAPPED position = at(offset);
    const bool read = ReadFile(file, data, piece(size), &got, &position);
    if (!read && GetLastError() != ERROR_HANDLE_EOF)
      fail("dosyası okunamadı", path, GetLastError());
    if (got == 0) throw_storage_error(path, "dosyası beklenenden kısa", "dosya bitti");
    data += got;
    size -= got;
    offset += got;
  }
}

std::uint64_t size_of(HANDLE file, const std::filesystem::path& path) {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file, &size)) fail("dosyası okunamadı", path, GetLastError());
  return static_cast<std::uint64_t>(size.QuadPart);
}

class Win32RandomAccessFile : public RandomAccessFile {
 public:
  Win32RandomAccessFile(const std::filesystem::path& path, DWORD disposition)
      : path_(path), file_(open_file(path, GENERIC_READ | GENERIC_WRITE, disposition)) {}

  void write_at(std::uint64_t offset, const char* data, std::size_t size) override {
    if (const DWORD error = write_fully(file_.get(), offset, data, size)) {
      fail("dosyasına yazılamadı", path_, error);
    }
  }

  void resize(std::uint64_t size) override {
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
    if (!SetFileInformationByHandle(file_.get(), FileEndOfFileInfo, &end, sizeof end)) {
      fail("dosyasının boyu ayarlanamadı", path_, GetLastError());
    }
  }

  void sync() override {
    if (!FlushFileBuffers(file_.get())) fail("dosyası diske yazılamadı", path_, GetLastError());
  }

  // Windows writes its cache out on its own schedule; there is no call to hurry one range.
  void start_writeback(std::uint64_t, std::uint64_t) override {}

  void read_at(std::uint64_t offset, char* data, std::size_t size) override {
    read_fully(file_.get(), path_, offset, data, size);
  }

  std::uint64_t size() override { return size_of(file_.get(), path_); }

  FileIdentity identity() override {
    const BY_HANDLE_FILE_INFORMATION info = info_of(file_.get(), path_);
    return {info.dwVolumeSerialNumber,
            (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
  }

 private:
  std::filesystem::path path_;
  Handle file_;
};

class Win32ReadableFile : public ReadableFile {
 public:
  explicit Win32ReadableFile(const std::filesystem::path& path)
      : path_(path),
        file_(open_file(path, GENERIC_READ, OPEN_EXISTING)),
        size_(size_of(file_.get(), path_)) {}

  std::uint64_t size() const override { return size_; }

  void read_at(std::uint64_t offset, char* data, std::size_t size) override {
    read_fully(file_.get(), path_, offset, data, size);
  }

 private:
  std::filesystem::path path_;
  Handle file_;
  std::uint64_t size_ = 0;
};

/// LockFileEx's hold on a file opened to vanish once its last handle closes.
class Win32FileLock : public FileLock {
 public:
  explicit Win32FileLock(Handle file) : file_(std::move(file)) {}

 private:
  Handle file_;
};

bool missing(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

/// The attributes of what stands at `path` itself; INVALID_FILE_ATTRIBUTES when nothing does.
DWORD attributes_at(const std::filesystem::path& path) {
  return GetFileAttributesW(system_path(path).c_str());
}

/// The regular file at `path`, open to read its attributes; null when nothing, or a folder, is
/// there. Throws StorageError when a link is there.
Handle open_regular(const std::filesystem::path& path) {
  Handle file = open_handle(path, FILE_READ_ATTRIBUTES, kShared, OPEN_EXISTING, 0);
  if (!file && missing(GetLastError())) return nullptr;
  if (!file) fail("dosyası açılamadı", path, GetLastError());
  const DWORD attributes = info_of(file.get(), path).dwFileAttributes;
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    refuse("dosyası açılamadı", path, StorageProblem::kLink);
  }
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return nullptr;
  return file;
}

}  // namespace

std::wstring system_path(const std::filesystem::path& path) {
  if (path.native().starts_with(L"\\\\?\\")) return path.native();
  std::filesystem::path preferred = path;
  preferred.make_preferred();
  // A share (\\server\share\...) is absolute already; the library would take its leading
  // backslashes for a path on the current drive.
  const bool share = preferred.native().starts_with(L"\\\\");
  const std::wstring full =
      share ? preferred.native()
            : std::filesystem::absolute(preferred).lexically_normal().make_preferred().native();
  if (full.size() < kLongPath) return full;
  return share ? L"\\\\?\\UNC\\" + full.substr(2) : L"\\\\?\\" + full;
}

std::unique_ptr<RandomAccessFile> open_random_access(const std::filesystem::path& path,
                                                     bool truncate) {
  auto file = std::make_unique<Win32RandomAccessFile>(path, OPEN_ALWAYS);
  // Only now: a link at the name is refused before anything is cut.
  if (truncate) file->resize(0);
  return file;
}

std::unique_ptr<RandomAccessFile> create_new_file(const std::filesystem::path& path) {
  return std::make_unique<Win32RandomAccessFile>(path, CREATE_NEW);
}

std::unique_ptr<ReadableFile> open_for_reading(const std::filesystem::path& path) {
  return std::make_unique<Win32ReadableFile>(path);
}

std::optional<std::uint64_t> regular_file_size(const std::filesystem::path& path) {
  const Handle file = open_regular(path);
  if (!file) return std::nullopt;
  return size_of(file.get(), path);
}

std::uint64_t bytes_on_disk(const std::filesystem::path& path) {
  const Handle file = open_regular(path);
  if (!file) return 0;
  FILE_STANDARD_INFO info{};
  if (!GetFileInformationByHandleEx(file.get(), FileStandardInfo, &info, sizeof info)) {
    fail("dosyası okunamadı", path, GetLastError());
  }
  // A file grown by SetEndOfFile() holds all its clusters; only a sparse one holds fewer.
  return static_cast<std::uint64_t>(
      std::min(info.AllocationSize.QuadPart, info.EndOfFile.QuadPart));
}

// Windows has no call that copies a range between two open files; the buffer does it.
void copy_range(ReadableFile& from, std::uint64_t from_offset, RandomAccessFile& to,
                std::uint64_t to_offset, std::uint64_t size) {
  copy_through_buffer(from, from_offset, to, to_offset, size);
}

std::optional<std::string> read_small_file(const std::filesystem::path& path, std::uint64_t cap) {
  if (attributes_at(path) == INVALID_FILE_ATTRIBUTES && missing(GetLastError())) {
    return std::nullopt;
  }
  Win32ReadableFile file(path);
  if (file.size() > cap) return std::nullopt;
  std::string content(static_cast<std::size_t>(file.size()), '\0');
  file.read_at(0, content.data(), content.size());
  return content;
}

void rename_file(const std::filesystem::path& from, const std::filesystem::path& to, bool durable) {
  const DWORD there = attributes_at(to);
  if (there != INVALID_FILE_ATTRIBUTES && (there & FILE_ATTRIBUTE_REPARSE_POINT)) {
    refuse("dosyası yerine konamadı", to, StorageProblem::kLink);
  }
  // Write-through: the call returns once the new name is on the disk too.
  const DWORD flags = MOVEFILE_REPLACE_EXISTING | (durable ? MOVEFILE_WRITE_THROUGH : 0);
  if (!MoveFileExW(system_path(from).c_str(), system_path(to).c_str(), flags)) {
    fail("dosyası yerine konamadı", to, GetLastError());
  }
}

bool remove_file(const std::filesystem::path& path) noexcept {
  try {
    return DeleteFileW(system_path(path).c_str()) != 0;
  } catch (...) {
    return false;  // a path the system cannot take names nothing to remove
  }
}

std::unique_ptr<FileLock> try_lock_file(const std::filesystem::path& path) {
  Handle file = open_handle(path, GENERIC_READ | GENERIC_WRITE | DELETE, kShared, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE);
  const DWORD error = file ? ERROR_SUCCESS : GetLastError();
  // A holder's file that is about to vanish cannot be opened again until it has.
  if (error == ERROR_ACCESS_DENIED && attributes_at(path) != INVALID_FILE_ATTRIBUTES) {
    return nullptr;
  }
  if (!file) fail("dosyası kilitlenemedi", path, error);
  expect_regular(file.get(), path);
  OVERLAPPED whole{};
  if (!LockFileEx(file.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                  &whole)) {
    if (GetLastError() == ERROR_LOCK_VIOLATION) return nullptr;
    fail("dosyası kilitlenemedi", path, GetLastError());
  }
  return std::make_unique<Win32FileLock>(std::move(file));
}

std::string boot_name(std::chrono::system_clock::time_point now, std::chrono::milliseconds uptime) {
  const auto start = std::chrono::round<std::chrono::minutes>(now - uptime);
  return "windows-" + std::to_string(start.time_since_epoch().count());
}

// Windows names no start of the machine, but its uptime counter (which goes on through sleep and
// hibernation) dates the start. Setting the clock by more than half a minute changes the name as
// a restart would: the record then refetches what was unsynced, which is safe.
std::string boot_identity() {
  return boot_name(std::chrono::system_clock::now(), std::chrono::milliseconds(GetTickCount64()));
}

}  // namespace indir
