#pragma once

// The part file of one download and its resume record (names in companion_files.h, format in
// part_format.h).
// Opening trusts the record only when it was written for this very part file and the part file
// still holds what it claims, so a later run asks only for the missing ranges; progress is
// recorded while bytes arrive, so a crash costs little; a failed run keeps its record (or leaves
// nothing when nothing arrived) and a finished one records the whole stream, for its caller to
// remove once the file has its final name. The files are reached through os/file_io.h, no link
// followed; every call may block on the disk. One run at a time per part file (the caller holds
// the lock); not thread-safe.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fetch/byte_ranges.h"
#include "fetch/fetch_environment.h"
#include "os/file_io.h"

namespace indir {

/// What a resume record vouches for, and what binds it to its part file.
struct RangeRecord {
  IntervalSet done;         ///< the ranges written
  FileIdentity part;        ///< the part file they were written into
  std::uint64_t check = 0;  ///< record_check() of the part file over `done`

  bool operator==(const RangeRecord&) const = default;
};

/// The text of a resume record for a stream of `total` bytes. `boot` names the machine's current
/// start when the bytes may still sit unsynced in its memory (they survive the program's death,
/// not a restart); empty when they were synced to the disk first.
std::string format_record(std::uint64_t total, const RangeRecord& record, std::string_view boot);

/// A record written by format_record() for a stream of `total` bytes; nothing when the text is
/// malformed, names another size, reaches beyond `total`, or belongs to another start of the
/// machine than `boot` (its bytes may then have been lost).
std::optional<RangeRecord> parse_record(std::string_view text, std::uint64_t total,
                                        std::string_view boot);

/// The checksum a record keeps of `file`'s bytes over `done` (see part_format.h). Throws
/// StorageError when the file is shorter than `done` reaches.
std::uint64_t record_check(RandomAccessFile& file, const IntervalSet& done);

/// One download's part file and resume record.
class PartFile {
 public:
  /// Opens `part_path` for a stream of `total` bytes, keeping what a trusted record vouches for
  /// and starting empty (record removed) otherwise. `boot` is the machine's start as
  /// boot_identity() names it; `clock` times the checkpoints; the files are `storage`'s, which
  /// must outlive this. Throws StorageError, also when a link stands at the part file's or the
  /// record's name.
  PartFile(std::filesystem::path part_path, std::uint64_t total, std::string boot,
           std::function<SteadyTime()> clock, FileStorage& storage = real_file_storage());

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

  /// Records progress when enough time or bytes have passed since the last record. A record that
  /// cannot be written is tried again when next due; throws StorageError once records have failed
  /// for a minute, or at once when the part file cannot be synced.
  void checkpoint_if_due();

  /// Makes the held bytes durable and records them all, so that the caller can rename the part
  /// file and then remove the record (a failed rename then keeps the download). Throws
  /// NetworkError when bytes are missing, StorageError when the disk fails.
  void finish();

  /// After a failure: records what arrived, for the next run, or removes the part file and its
  /// record when nothing did. Never throws: the older record stays valid when this one cannot be
  /// written.
  void keep() noexcept;

 private:
  std::optional<IntervalSet> trusted_ranges();
  bool checkpoint_due(SteadyTime now) const;
  bool failing_too_long(SteadyTime now);
  void checkpoint();
  void record(SteadyTime now);
  void write_record(std::string_view boot, bool durable);
  void make_spare();
  void prepare_spare() noexcept;
  void drop_spare() noexcept;

  FileStorage& storage_;
  std::filesystem::path part_path_;
  std::filesystem::path record_path_;
  std::filesystem::path spare_path_;  // the record's next version, filled ahead of need
  std::uint64_t total_;
  std::function<SteadyTime()> clock_;
  std::string boot_;     // "" where unknown: records then wait for syncs
  IntervalSet written_;  // on disk, synced or not
  std::unique_ptr<RandomAccessFile> file_;
  FileIdentity identity_;
  std::unique_ptr<RandomAccessFile> spare_;
  std::uint64_t unrecorded_ = 0;             // bytes written since the last checkpoint
  SteadyTime last_attempt_;                  // of a record, written or not
  std::optional<SteadyTime> failing_since_;  // the first of the records failing since
};

}  // namespace indir
