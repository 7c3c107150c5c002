#pragma once

// The part file of one download and its resume record (format and names in part_format.h).
// Opening trusts the record only when the part file can hold what it claims, so a later run asks
// only for the missing ranges; progress is recorded while bytes arrive, so a crash costs little;
// a failed run keeps its record and a finished one removes it. The files are reached through
// os/file_io.h; every call may block on the disk. Not thread-safe.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fetch/fetch_environment.h"
#include "fetch/range_plan.h"
#include "os/file_io.h"

namespace indir {

/// The resume record beside `part_path`.
std::filesystem::path record_path(const std::filesystem::path& part_path);

/// The text of a resume record: the stream's size and the ranges already written. `boot` names
/// the machine's current start when those bytes may still sit unsynced in its memory (they
/// survive the program's death, not a restart); empty when they were synced to the disk first.
std::string format_record(std::uint64_t total, const IntervalSet& done, std::string_view boot);

/// The ranges of a record written by format_record() for a stream of `total` bytes; nothing when
/// the text is malformed, names another size, reaches beyond `total`, or belongs to another start
/// of the machine than `boot` (its bytes may then have been lost).
std::optional<IntervalSet> parse_record(std::string_view text, std::uint64_t total,
                                        std::string_view boot);

/// One download's part file and resume record.
class PartFile {
 public:
  /// Opens `part_path` for a stream of `total` bytes, keeping what a trusted record vouches for
  /// and starting empty (record removed) otherwise. `boot` is the machine's start as
  /// boot_identity() names it; `clock` times the checkpoints. Throws StorageError.
  PartFile(std::filesystem::path part_path, std::uint64_t total, std::string boot,
           std::function<FetchTime()> clock);

  /// The ranges of the stream not yet on disk, ascending.
  std::vector<ByteRange> missing() const;

  /// The number of the stream's bytes on disk and counted as held.
  std::uint64_t held() const { return written_.size(); }

  /// Writes `size` bytes at `offset` and counts them as held. Throws StorageError.
  void write_at(std::uint64_t offset, const char* data, std::size_t size);

  /// Stops counting `range` as held: its bytes came from an answer that was refused.
  void forget(ByteRange range);

  /// Tells the disk to start writing out a completed `range`; only a hint.
  void range_complete(ByteRange range);

  /// Records progress when enough time or bytes have passed since the last record.
  /// Throws StorageError.
  void checkpoint_if_due();

  /// Makes the held bytes durable and removes the record; the caller renames the part file.
  /// Throws NetworkError when bytes are missing, StorageError when the disk fails.
  void finish();

  /// Records what arrived, for the next run, after a failure. Never throws: the older record
  /// stays valid when this one cannot be written.
  void keep() noexcept;

 private:
  void checkpoint();

  std::filesystem::path part_path_;
  std::filesystem::path record_path_;
  std::uint64_t total_;
  std::function<FetchTime()> clock_;
  std::string boot_;     // "" where unknown: records then wait for syncs
  IntervalSet written_;  // on disk, synced or not
  std::unique_ptr<RandomAccessFile> file_;
  std::uint64_t unrecorded_ = 0;  // bytes written since the last checkpoint
  FetchTime last_checkpoint_;
};

}  // namespace indir
