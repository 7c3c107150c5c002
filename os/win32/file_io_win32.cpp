// Files on Windows, through the wide calls so that every path the user can name works, whatever
// its characters or (behind the \\?\ prefix) its length.
#include "os/win32/file_io_win32.h"

#include <windows.h>

#include <algorithm>
#include <memory>
#include <string>
#include <system_error>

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

struct HandleCloser {
  void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using Handle = std::unique_ptr<std::remove_pointer_t<HANDLE>, HandleCloser>;

Handle open_file(const std::filesystem::path& path, DWORD access, DWORD disposition) {
  // Others may read and delete meanwhile, as they may on POSIX systems.
  const HANDLE handle =
      CreateFileW(system_path(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                  disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) fail("dosyası açılamadı", path, GetLastError());
  return Handle(handle);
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

class Win32RandomAccessFile : public RandomAccessFile {
 public:
  Win32RandomAccessFile(const std::filesystem::path& path, bool truncate)
      : path_(path),
        file_(open_file(path, GENERIC_WRITE, truncate ? CREATE_ALWAYS : OPEN_ALWAYS)) {}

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

 private:
  std::filesystem::path path_;
  Handle file_;
};

class Win32ReadableFile : public ReadableFile {
 public:
  explicit Win32ReadableFile(const std::filesystem::path& path)
      : path_(path), file_(open_file(path, GENERIC_READ, OPEN_EXISTING)) {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file_.get(), &size)) fail("dosyası okunamadı", path_, GetLastError());
    size_ = static_cast<std::uint64_t>(size.QuadPart);
  }

  std::uint64_t size() const override { return size_; }

  void read_at(std::uint64_t offset, char* data, std::size_t size) override {
    while (size > 0) {
      DWORD got = 0;
      OVERLAPPED position = at(offset);
      const bool read = ReadFile(file_.get(), data, piece(size), &got, &position);
      if (!read && GetLastError() != ERROR_HANDLE_EOF)
        fail("dosyası okunamadı", path_, GetLastError());
      if (got == 0) throw_storage_error(path_, "dosyası beklenenden kısa", "dosya bitti");
      data += got;
      size -= got;
      offset += got;
    }
  }

 private:
  std::filesystem::path path_;
  Handle file_;
  std::uint64_t size_ = 0;
};

void write_new_file(const std::filesystem::path& path, std::string_view content, bool sync) {
  Handle file = open_file(path, GENERIC_WRITE, CREATE_ALWAYS);
  if (const DWORD error = write_fully(file.get(), 0, content.data(), content.size())) {
    fail("dosyasına yazılamadı", path, error);
  }
  if (sync && !FlushFileBuffers(file.get())) fail("dosyası diske yazılamadı", path, GetLastError());
}

void write_and_rename(const std::filesystem::path& path, std::string_view content, bool sync) {
  std::filesystem::path temporary = path;
  temporary += ".tmp";
  try {
    write_new_file(temporary, content, sync);
    // Write-through: the call returns once the new name is on the disk too.
    const DWORD flags = MOVEFILE_REPLACE_EXISTING | (sync ? MOVEFILE_WRITE_THROUGH : 0);
    if (!MoveFileExW(system_path(temporary).c_str(), system_path(path).c_str(), flags)) {
      fail("dosyası yerine konamadı", path, GetLastError());
    }
  } catch (const StorageError&) {
    DeleteFileW(system_path(temporary).c_str());
    throw;
  }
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
  return std::make_unique<Win32RandomAccessFile>(path, truncate);
}

std::unique_ptr<ReadableFile> open_for_reading(const std::filesystem::path& path) {
  return std::make_unique<Win32ReadableFile>(path);
}

void replace_file_durably(const std::filesystem::path& path, std::string_view content) {
  write_and_rename(path, content, true);
}

void replace_file(const std::filesystem::path& path, std::string_view content) {
  write_and_rename(path, content, false);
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
