/*
 * Holds the portable part of file storage: the wording of failures, a buffered copy, the free
 * space query and the object that offers the free functions as a FileStorage. An errno value is
 * first narrowed to a StorageProblem, which a second table turns into Turkish text; a
 * std::error_code gets its text from system_error_text() instead. The errors made from a name, an
 * action and a reason pass through named_error(), so they read alike. The tables are constant and
 * the copy buffer belongs to its thread, so these functions share no changing state between
 * threads.
 */
#include "os/file_io.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <string>
#include <system_error>
#include <vector>

#include "base/errors.h"
#include "base/utf8.h"
#include "os/file_io_backend.h"
#include "os/system_error.h"

namespace indir {
namespace {

// `text` is a lower-case fragment without a full stop, because a reason stands after a colon in
// the finished message.
struct ProblemText {
  StorageProblem problem;
  const char* text;
};

// Searched from the top by storage_problem_text(). A StorageProblem without a row here still gets
// a text, but only the general one, so a new enumerator needs its own row to be described.
constexpr ProblemText kProblemTexts[] = {
    {StorageProblem::kNotFound, "dosya bulunamadı"},
    {StorageProblem::kNoFolder, "klasör bulunamadı"},
    {StorageProblem::kNoPermission, "izin yok"},
    {StorageProblem::kExists, "bu adda bir dosya ya da klasör zaten var"},
    {StorageProblem::kNotAFolder, "yoldaki bir ad klasör değil, dosya"},
    {StorageProblem::kIsAFolder, "bu adda bir klasör var, dosya değil"},
    {StorageProblem::kNameTooLong, "ad çok uzun"},
    {StorageProblem::kInvalidName, "ad geçersiz"},
    {StorageProblem::kNoSpace, "diskte yer kalmadı"},
    {StorageProblem::kReadOnly, "disk yalnızca okunabilir"},
    {StorageProblem::kTooManyLinks, "çok fazla bağlantı var"},
    {StorageProblem::kInUse, "dosya ya da klasör şu an başka bir iş için kullanılıyor"},
    {StorageProblem::kCrossDevice, "dosya başka bir diske taşınamaz"},
    {StorageProblem::kDeviceError, "disk okunurken ya da yazılırken bir aygıt hatası oldu"},
    {StorageProblem::kTooManyOpen, "aynı anda çok fazla dosya açık"},
    {StorageProblem::kInvalid, "ad ya da istenen işlem geçersiz"},
    {StorageProblem::kNoMemory, "bellek yetmedi"},
    {StorageProblem::kTooLarge, "dosya bu disk için fazla büyük"},
    {StorageProblem::kNotReady, "sürücü hazır değil"},
    {StorageProblem::kFolderNotEmpty, "klasör boş değil"},
    {StorageProblem::kLink, "bu adda bir bağlantı (kısayol) var; güvenlik için ona dokunulmadı"},
    {StorageProblem::kNotAFile, "bu adda dosya olmayan bir şey (klasör ya da aygıt) var"},
};

// The std::errc enumerators have the values of the matching errno macros, which is what lets
// errno_problem() compare them with a plain int.
struct ErrnoProblem {
  std::errc value;
  StorageProblem problem;
};

// Names from standard C++, so the table holds on every system that has errno.
constexpr ErrnoProblem kErrnoProblems[] = {
    {std::errc::no_such_file_or_directory, StorageProblem::kNoFolder},
    {std::errc::permission_denied, StorageProblem::kNoPermission},
    {std::errc::operation_not_permitted, StorageProblem::kNoPermission},
    {std::errc::file_exists, StorageProblem::kExists},
    {std::errc::not_a_directory, StorageProblem::kNotAFolder},
    {std::errc::is_a_directory, StorageProblem::kIsAFolder},
    {std::errc::filename_too_long, StorageProblem::kNameTooLong},
    {std::errc::illegal_byte_sequence, StorageProblem::kInvalidName},
    {std::errc::no_space_on_device, StorageProblem::kNoSpace},
    {std::errc::read_only_file_system, StorageProblem::kReadOnly},
    // Opening never follows a link, so a link at the name is what this says.
    {std::errc::too_many_symbolic_link_levels, StorageProblem::kLink},
    {std::errc::too_many_links, StorageProblem::kTooManyLinks},
    {std::errc::device_or_resource_busy, StorageProblem::kInUse},
    {std::errc::text_file_busy, StorageProblem::kInUse},
    {std::errc::cross_device_link, StorageProblem::kCrossDevice},
    {std::errc::io_error, StorageProblem::kDeviceError},
    {std::errc::too_many_files_open, StorageProblem::kTooManyOpen},
    {std::errc::too_many_files_open_in_system, StorageProblem::kTooManyOpen},
    {std::errc::invalid_argument, StorageProblem::kInvalid},
    {std::errc::not_enough_memory, StorageProblem::kNoMemory},
    {std::errc::file_too_large, StorageProblem::kTooLarge},
    {std::errc::directory_not_empty, StorageProblem::kFolderNotEmpty},
    {std::errc::no_such_device_or_address, StorageProblem::kNotAFile},
};

// Builds "<quoted name> <what>: <reason>". `what` therefore has to continue a sentence that begins
// with the name, as "klasörünün boş yeri öğrenilemedi" does in free_space().
StorageError named_error(std::string_view name, std::string_view what, std::string_view reason) {
  return StorageError(quote_name(name) + " " + std::string(what) + ": " + std::string(reason));
}

}  // namespace

// The returned string is a copy, so callers may keep or extend it.
std::string storage_problem_text(StorageProblem problem) {
  const auto* found =
      std::find_if(std::begin(kProblemTexts), std::end(kProblemTexts),
                   [problem](const ProblemText& t) { return t.problem == problem; });
  return found == std::end(kProblemTexts) ? "bilinmeyen bir disk sorunu" : found->text;
}

// ENOENT gives kNoFolder, never kNotFound: a caller for whom the file itself may be missing has to
// tell that case apart on its own. An errno without a row gives nothing, which leaves the wording
// to the caller.
std::optional<StorageProblem> errno_problem(int value) {
  for (const ErrnoProblem& entry : kErrnoProblems) {
    if (static_cast<int>(entry.value) == value) return entry.problem;
  }
  return std::nullopt;
}

std::string unknown_error_text(long code) {
  return "sistem bilinmeyen bir hata bildirdi (kod " + std::to_string(code) + ")";
}

void throw_storage_error(const std::filesystem::path& path, std::string_view what,
                         std::string_view reason) {
  throw named_error(path_to_utf8(path), what, reason);
}

// With a size of 2,500,000 the loop moves pieces of 1,048,576, 1,048,576 and 402,848 bytes; a size
// of 0 touches neither file. A failure part way throws and leaves the pieces already written in
// `to`.
void copy_through_buffer(ReadableFile& from, std::uint64_t from_offset, RandomAccessFile& to,
                         std::uint64_t to_offset, std::uint64_t size) {
  // One buffer for every copy of the thread: memory stays the same however many bytes are
  // copied, and a megabyte asked for anew at each call would be mapped and zeroed anew where the
  // system serves blocks that large straight from the kernel (Windows does).
  thread_local std::vector<char> buffer(1 << 20);
  while (size > 0) {
    // The minimum is taken in 64 bits before narrowing, so a size above 4 GiB is not cut short
    // where size_t has 32 bits.
    const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(size, buffer.size()));
    // read_at() fills the whole piece or throws, so bytes left in the buffer by an earlier piece
    // or copy never reach `to`.
    from.read_at(from_offset, buffer.data(), piece);
    to.write_at(to_offset, buffer.data(), piece);
    from_offset += piece;
    to_offset += piece;
    size -= piece;
  }
}

// A full disk (capacity 1000, available 0) gives 0, while capacity 0 gives 2^64 - 1. Adding to
// that largest value would wrap round, so compare against it or subtract from it.
std::uint64_t usable_space(std::uint64_t capacity, std::uint64_t available) {
  return capacity == 0 ? std::numeric_limits<std::uint64_t>::max() : available;
}

// The standard library asks statvfs() or GetDiskFreeSpaceExW() as the system has it.
std::uint64_t free_space(const std::filesystem::path& folder) {
  std::error_code error;
  // The path of a folder is empty when it was taken from a bare file name; "." then asks about the
  // current folder. The error_code overload keeps filesystem_error from escaping in place of
  // StorageError.
  const auto space = std::filesystem::space(folder.empty() ? "." : folder, error);
  if (error) throw storage_error(path_to_utf8(folder), "klasörünün boş yeri öğrenilemedi", error);
  return usable_space(space.capacity, space.available);
}

namespace {

/// The free functions of this header and its backend, as a FileStorage.
class RealFileStorage : public FileStorage {
 public:
  std::unique_ptr<RandomAccessFile> open_random_access(const std::filesystem::path& path,
                                                       bool truncate) override {
    // The `indir::` here and in the members below is needed: the unqualified name would find the
    // member itself, which would then call itself without end.
    return indir::open_random_access(path, truncate);
  }
  std::unique_ptr<RandomAccessFile> create_new_file(const std::filesystem::path& path) override {
    return indir::create_new_file(path);
  }
  std::optional<std::uint64_t> regular_file_size(const std::filesystem::path& path) override {
    return indir::regular_file_size(path);
  }
  std::optional<std::string> read_small_file(const std::filesystem::path& path,
                                             std::uint64_t cap) override {
    return indir::read_small_file(path, cap);
  }
  std::uint64_t bytes_on_disk(const std::filesystem::path& path) override {
    return indir::bytes_on_disk(path);
  }
  std::uint64_t free_space(const std::filesystem::path& folder) override {
    return indir::free_space(folder);
  }
  void rename_file(const std::filesystem::path& from, const std::filesystem::path& to,
                   bool durable) override {
    indir::rename_file(from, to, durable);
  }
  bool remove_file(const std::filesystem::path& path) noexcept override {
    return indir::remove_file(path);
  }
};

}  // namespace

FileStorage& real_file_storage() {
  // Built on the first call, which C++ makes safe even when threads race for it. The object has no
  // fields, so everyone can share it; callers get a reference and must not delete it.
  static RealFileStorage storage;
  return storage;
}

// Returns the error instead of throwing it, so the caller writes the `throw`. `name` must already
// be UTF-8, unlike the path that throw_storage_error() converts itself.
StorageError storage_error(std::string_view name, std::string_view what,
                           const std::error_code& code) {
  return named_error(name, what, system_error_text(code));
}

StorageError storage_error(const std::filesystem::filesystem_error& error) {
  // The library's own words say which call failed, in English; the path and the code are enough.
  if (error.path1().empty())
    return StorageError("dosya işlemi yapılamadı: " + system_error_text(error.code()));
  // Only the first path is named, even for an operation on two, such as a rename.
  return storage_error(path_to_utf8(error.path1()), "üzerinde işlem yapılamadı", error.code());
}

}  // namespace indir
