#include "fetch/part_file.h"

#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>

#include "base/errors.h"
#include "base/text.h"
#include "fetch/part_format.h"

namespace indir {
namespace {

namespace fs = std::filesystem;

// Recording progress bounds what a crash costs. Where records are bound to the machine's start
// they cost next to nothing; elsewhere each waits for the disk.
constexpr std::chrono::milliseconds kCheckpointEvery{500};
constexpr std::uint64_t kCheckpointBytes = 16 << 20;

/// The lines of `text`; a last line without a newline counts as a line.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto at = text.find('\n');
    lines.push_back(text.substr(0, at));
    text = at == std::string_view::npos ? std::string_view() : text.substr(at + 1);
  }
  return lines;
}

/// "START END" of a record line.
std::optional<ByteRange> parse_record_line(std::string_view line) {
  const auto blank = line.find(' ');
  if (blank == std::string_view::npos) return std::nullopt;
  const auto start = parse_count(line.substr(0, blank));
  const auto end = parse_count(line.substr(blank + 1));
  if (!start || !end) return std::nullopt;
  return ByteRange{*start, *end};
}

/// The record's ranges from line `first` on: ascending, apart and within `total`.
std::optional<IntervalSet> parse_record_ranges(const std::vector<std::string_view>& lines,
                                               std::size_t first, std::uint64_t total) {
  IntervalSet done;
  std::uint64_t previous_end = 0;
  for (std::size_t i = first; i + 1 < lines.size(); ++i) {
    const auto range = parse_record_line(lines[i]);
    // We write ranges ascending and apart; anything else means the record was damaged.
    if (!range || range->start >= range->end || range->end > total) return std::nullopt;
    if (i > first && range->start <= previous_end) return std::nullopt;
    done.add(range->start, range->end);
    previous_end = range->end;
  }
  return done;
}

/// The record's ranges when it can be trusted: well formed, for this size, and the part file
/// long enough to hold them.
std::optional<IntervalSet> read_record(const fs::path& record, const fs::path& part,
                                       std::uint64_t total, std::string_view boot) {
  std::error_code error;
  const auto record_size = fs::file_size(record, error);
  if (error || record_size > kRecordSizeCap) return std::nullopt;
  std::ifstream in(record, std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  auto done = parse_record(text, total, boot);
  const auto part_size = fs::file_size(part, error);
  if (!done || error || part_size < done->end()) return std::nullopt;
  return done;
}

}  // namespace

fs::path record_path(const fs::path& part_path) {
  return fs::path(part_path) += fs::path(std::string(kRecordSuffix));
}

std::string format_record(std::uint64_t total, const IntervalSet& done, std::string_view boot) {
  std::string text = std::string(kRecordHeader) + "\n" + std::string(kRecordTotalLabel) +
                     std::to_string(total) + "\n";
  if (!boot.empty()) text += std::string(kRecordBootLabel) + std::string(boot) + "\n";
  for (const ByteRange& range : done.ranges()) {
    text += std::to_string(range.start) + " " + std::to_string(range.end) + "\n";
  }
  return text + std::string(kRecordEnd) + "\n";
}

std::optional<IntervalSet> parse_record(std::string_view text, std::uint64_t total,
                                        std::string_view boot) {
  const auto lines = lines_of(text);
  // Header, size and end marker at least; the marker shows the record was written whole.
  if (lines.size() < 3 || lines.front() != kRecordHeader || lines.back() != kRecordEnd) {
    return std::nullopt;
  }
  if (!lines[1].starts_with(kRecordTotalLabel) ||
      parse_count(lines[1].substr(kRecordTotalLabel.size())) != total) {
    return std::nullopt;
  }
  if (!lines[2].starts_with(kRecordBootLabel)) return parse_record_ranges(lines, 2, total);
  // Unsynced bytes are only as good as the memory that held them.
  if (boot.empty() || lines[2].substr(kRecordBootLabel.size()) != boot) return std::nullopt;
  return parse_record_ranges(lines, 3, total);
}

PartFile::PartFile(fs::path part_path, std::uint64_t total, std::string boot,
                   std::function<FetchTime()> clock)
    : part_path_(std::move(part_path)),
      record_path_(record_path(part_path_)),
      total_(total),
      clock_(std::move(clock)),
      boot_(std::move(boot)) {
  const auto done = read_record(record_path_, part_path_, total_, boot_);
  if (!done) {
    std::error_code ignored;
    fs::remove(record_path_, ignored);
  }
  written_ = done.value_or(IntervalSet());
  file_ = open_random_access(part_path_, !done);
  file_->resize(total_);  // a longer file may be left from an earlier, larger attempt
  last_checkpoint_ = clock_();
}

std::vector<ByteRange> PartFile::missing() const { return written_.missing(total_); }

void PartFile::write_at(std::uint64_t offset, const char* data, std::size_t size) {
  file_->write_at(offset, data, size);
  written_.add(offset, offset + size);
  unrecorded_ += size;
}

void PartFile::forget(ByteRange range) { written_.remove(range.start, range.end); }

void PartFile::range_complete(ByteRange range) {
  file_->start_writeback(range.start, range.size());
}

void PartFile::checkpoint_if_due() {
  if (unrecorded_ == 0) return;
  if (clock_() - last_checkpoint_ >= kCheckpointEvery || unrecorded_ >= kCheckpointBytes) {
    checkpoint();
  }
}

void PartFile::finish() {
  if (!written_.missing(total_).empty()) throw NetworkError("indirme eksik kaldı");
  file_->sync();
  file_.reset();
  // The file is whole: a leftover record could only mislead a later run.
  std::error_code ignored;
  fs::remove(record_path_, ignored);
  fs::remove(fs::path(record_path_) += fs::path(std::string(kRecordTempSuffix)), ignored);
}

void PartFile::keep() noexcept {
  if (!file_) return;
  try {
    checkpoint();
  } catch (...) {
    // The failure being reported matters more; the older record stays valid.
  }
}

/// Records what the part file holds; the record never claims bytes that could be gone. Bytes
/// written but not synced survive the program's death and are lost only with a restart of the
/// machine, which the record's boot id shows. Without a boot id, sync first.
void PartFile::checkpoint() {
  if (boot_.empty()) {
    file_->sync();
    replace_file_durably(record_path_, format_record(total_, written_, ""));
  } else {
    replace_file(record_path_, format_record(total_, written_, boot_));
  }
  unrecorded_ = 0;
  last_checkpoint_ = clock_();
}

}  // namespace indir
