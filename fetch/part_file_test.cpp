#include "fetch/part_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/errors.h"
#include "fetch/companion_files.h"
#include "fetch/fetch_test_support.h"
#include "os/file_io.h"
#include "tests/support/memory_storage.h"

#ifdef __linux__
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>
#endif

namespace indir {
namespace {

namespace fs = std::filesystem;
using fetch_testing::read_file;
using fetch_testing::show;
using fetch_testing::write_file;
using namespace std::chrono_literals;

// Must stay in step with kBinding below, which spells out this device and index as record text,
// together with the check value 0x0123456789abcdef that the tests put in their records.
constexpr FileIdentity kSomeFile{7, 42};
constexpr char kBinding[] = "part 7 42\ncheck 0123456789abcdef\n";

TEST(RangeRecordTest, ReadsBackWhatItWrites) {
  IntervalSet done;
  done.add(0, 262144);
  done.add(1048576, 5000000);
  const RangeRecord record{done, kSomeFile, 0x0123456789abcdef};
  const std::string synced = format_record(5000000, record, "");
  // The text is compared literally, not just parsed back, because a later run has to read what an
  // earlier one wrote: a format changed on both the writing and the reading side would still pass
  // a round trip.
  EXPECT_EQ(synced, std::string("indir ranges 2\ntotal 5000000\n") + kBinding +
                        "0 262144\n1048576 5000000\nend\n");
  EXPECT_EQ(parse_record(synced, 5000000, "b1"), record);  // synced bytes outlive a restart
  // The shortest valid record: header, total, part, check and end make exactly the five lines
  // parse_record() demands, with no range between them.
  const RangeRecord empty{IntervalSet(), kSomeFile, 0};
  EXPECT_EQ(parse_record(format_record(7, empty, ""), 7, ""), empty);
  const std::string unsynced = format_record(5000000, record, "b1");
  EXPECT_EQ(unsynced, std::string("indir ranges 2\ntotal 5000000\n") + kBinding +
                          "boot b1\n0 262144\n1048576 5000000\nend\n");
  EXPECT_EQ(parse_record(unsynced, 5000000, "b1"), record);
}

TEST(RangeRecordTest, DistrustsAnythingMalformed) {
  // Valid up to the first range for a stream of 100 bytes, so a case built on it is refused for
  // what follows it.
  const std::string head = std::string("indir ranges 2\ntotal 100\n") + kBinding;
  // Ranges must rise and stay apart: in "overlapping ranges" the second start 5 is not past the
  // previous end 10, and in "unsorted ranges" 0 is not past 60. A misplaced boot line is read as a
  // range and fails because "boot" is no number.
  struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"another size", "indir ranges 2\ntotal 999\n" + std::string(kBinding) + "0 10\nend\n"},
      {"cut before the end marker", head + "0 10\n"},
      {"cut inside a line", head + "0 1"},
      {"unknown header", "indir ranges 3\ntotal 100\n" + std::string(kBinding) + "0 10\nend\n"},
      {"the older format, bound to no file", "indir ranges 1\ntotal 100\n0 10\nend\n"},
      {"no part line", "indir ranges 2\ntotal 100\ncheck 0123456789abcdef\n0 10\nend\n"},
      {"no check line", "indir ranges 2\ntotal 100\npart 7 42\n0 10\nend\n"},
      {"short check", "indir ranges 2\ntotal 100\npart 7 42\ncheck 123456789abcdef\n0 10\nend\n"},
      {"upper-case check",
       "indir ranges 2\ntotal 100\npart 7 42\ncheck 0123456789ABCDEF\n0 10\nend\n"},
      {"part line out of place",
       "indir ranges 2\ntotal 100\ncheck 0123456789abcdef\npart 7 42\n"
       "0 10\nend\n"},
      {"beyond the size", head + "0 101\nend\n"},
      {"empty range", head + "5 5\nend\n"},
      {"backwards range", head + "9 5\nend\n"},
      {"overlapping ranges", head + "0 10\n5 20\nend\n"},
      {"unsorted ranges", head + "50 60\n0 10\nend\n"},
      {"signed number", head + "+0 10\nend\n"},
      {"trailing text", head + "0 10 x\nend\n"},
      {"overflowing number", head + "0 99999999999999999999\nend\n"},
      {"blank line", head + "\n0 10\nend\n"},
      {"windows line ends",
       "indir ranges 2\r\ntotal 100\r\npart 7 42\r\n"
       "check 0123456789abcdef\r\n0 10\r\nend\r\n"},
      // Unsynced bytes from before a restart may never have reached the disk.
      {"another start of the machine", head + "boot b0\n0 10\nend\n"},
      {"boot line out of place", head + "0 10\nboot b1\nend\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_record(c.text, 100, "b1"), std::nullopt);
  }
}

class PartFileTest : public ::testing::Test {
 protected:
  PartFile open(std::uint64_t total = 100) {
    return PartFile(part_, total, env_.boot, [this] { return env_.clock.now(); });
  }
  std::string record_text() const { return read_file(record_path(part_)); }

  /// The record a PartFile writes of `done` over the part file as it is now.
  std::string expected_record(std::uint64_t total, const IntervalSet& done, std::string_view boot) {
    // The check is computed over the bytes on disk at the moment of the call, so call this only
    // after the writes it should cover and before anything else changes the file.
    auto file = open_random_access(part_, false);
    return format_record(total, {done, file->identity(), record_check(*file, done)}, boot);
  }

  static IntervalSet ranges(std::uint64_t start, std::uint64_t end) {
    IntervalSet set;
    set.add(start, end);
    return set;
  }

  void remove_all() {
    // A missing file is fine here, but fs::remove() fails on a folder with something in it: a test
    // that puts one at these names must clear it itself before the next case.
    for (const fs::path& file : {part_, record_path(part_), spare_}) fs::remove(file);
  }

  // The order of these members matters: part_ is built from folder_ and spare_ from part_, and
  // initialization follows declaration order.
  TempFolder folder_{"indir-fetch"};
  fs::path part_ = folder_.path() / "video.mp4.part";
  fs::path spare_ = record_spare_path(part_);
  fetch_testing::ManualEnvironment env_;
};

TEST_F(PartFileTest, KeepsOnlyWhatATrustedRecordVouchesFor) {
  // Each case writes `part`, a record bound to it (boot `record_boot`) unless `record` is given,
  // then does `then` to the files.
  enum class Then { kNothing, kCutByte, kRemovePart, kRemoveRecord, kZeroPart, kReplacePart };
  // The record claims [10,40), so a trusted one leaves [0,10) and [40,100) missing. It reaches to
  // byte 40, hence a part file of 40 bytes is just enough and one of 39 is not.
  struct {
    const char* name;
    std::string part;
    Then then;
    std::string missing;
    bool record_kept;
    std::string record_boot = "b1";
    std::string record = "";
  } cases[] = {
      {"trusted", std::string(100, 'x'), Then::kNothing, "[0,10)[40,100)", true},
      {"part file just long enough", std::string(40, 'x'), Then::kNothing, "[0,10)[40,100)", true},
      {"part file too short", std::string(40, 'x'), Then::kCutByte, "[0,100)", false},
      {"no part file", std::string(100, 'x'), Then::kRemovePart, "[0,100)", false},
      {"no record", std::string(100, 'x'), Then::kRemoveRecord, "[0,100)", false},
      {"record of another size", std::string(100, 'x'), Then::kNothing, "[0,100)", false, "b1",
       "indir ranges 2\ntotal 7\npart 1 1\ncheck 0000000000000000\n0 7\nend\n"},
      {"record from before a restart", std::string(100, 'x'), Then::kNothing, "[0,100)", false,
       "b0"},
      // What another run did to the file under the record: it is not what was recorded.
      {"part zeroed in place", std::string(100, 'x'), Then::kZeroPart, "[0,100)", false},
      {"part replaced by a copy", std::string(100, 'x'), Then::kReplacePart, "[0,100)", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    remove_all();
    // The part file comes first because the record is bound to its identity and bytes; written the
    // other way round, even the trusted cases would be refused.
    write_file(part_, c.part);
    fetch_testing::write_bound_record(part_, 100, ranges(10, 40), c.record_boot);
    if (!c.record.empty()) write_file(record_path(part_), c.record);
    // The identity stays the same, so it is the length that gives this away: 39 is less than the
    // recorded end 40.
    if (c.then == Then::kCutByte) fs::resize_file(part_, 39);
    // Opening creates an empty file in its place. Even if the file system gave it the old identity
    // again, its size 0 is less than 40.
    if (c.then == Then::kRemovePart) fs::remove(part_);
    if (c.then == Then::kRemoveRecord) fs::remove(record_path(part_));
    if (c.then == Then::kZeroPart) {
      const std::string zeros(100, '\0');
      // Overwriting in place keeps identity and length, which leaves the checksum as the one thing
      // that can tell the difference.
      open_random_access(part_, false)->write_at(0, zeros.data(), zeros.size());
    }
    if (c.then == Then::kReplacePart) {
      // Same bytes and same length, so only the identity differs. Two files that exist together
      // cannot share one, whereas a file made after deleting the original might get its number
      // again.
      write_file(folder_.path() / "copy", c.part);  // made while the original still exists
      fs::rename(folder_.path() / "copy", part_);
    }
    const PartFile file = open();
    EXPECT_EQ(show(file.missing()), c.missing);
    EXPECT_EQ(fs::exists(record_path(part_)), c.record_kept);
    // Holds for the 40-byte case too, as opening resizes the part file to the full stream either
    // way.
    EXPECT_EQ(fs::file_size(part_), 100u);
    // Bytes a record did not vouch for are never trusted: the file starts over.
    if (!c.record_kept) {
      // Zeros show that the file was cut to nothing before it was grown to 100; merely resizing it
      // would have left the old 'x' bytes.
      EXPECT_EQ(read_file(part_), std::string(100, '\0'));
    }
  }
}

TEST_F(PartFileTest, RecordsProgressWhenDue) {
  struct {
    const char* name;
    std::uint64_t bytes;
    std::chrono::milliseconds later;
    bool recorded;
  } cases[] = {
      {"nothing new", 0, 10s, false},
      {"too soon", 10, 499ms, false},
      {"half a second later", 10, 500ms, true},
      {"many bytes at once", 16 << 20, 0ms, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(record_path(part_));
    PartFile file = open(32 << 20);
    const std::string bytes(c.bytes, 'b');
    file.write_at(0, bytes.data(), bytes.size());
    env_.clock.steady += c.later;
    file.checkpoint_if_due();
    EXPECT_EQ(fs::exists(record_path(part_)), c.recorded);
    if (c.recorded) {
      EXPECT_EQ(record_text(), expected_record(32 << 20, ranges(0, c.bytes), "b1"));
    }
  }
}

TEST_F(PartFileTest, KeepsWhatArrivedAfterAFailure) {
  struct {
    const char* name;
    std::string boot;
  } cases[] = {
      // Unsynced bytes need the machine's start they were written in.
      {"boot known", "b1"},
      {"boot unknown: synced first", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    remove_all();
    // Must come before open(), which hands the boot id to the PartFile for good.
    env_.boot = c.boot;
    PartFile file = open();
    const std::string bytes(100, 'b');
    file.write_at(0, bytes.data(), 10);
    file.write_at(40, bytes.data(), 60);
    file.forget({40, 60});  // refused: no longer counted
    // The check for missing bytes comes before finish() syncs, records or closes anything, so the
    // PartFile can still be used and keep() has something to record.
    EXPECT_THROW(file.finish(), NetworkError);
    file.keep();
    IntervalSet done = ranges(0, 10);
    done.add(60, 100);
    EXPECT_EQ(record_text(), expected_record(100, done, c.boot));
    // Written were [0,10) and [40,100); taking out [40,60) leaves [0,10) and [60,100), so one gap
    // from 10 to 60 remains.
    EXPECT_EQ(show(file.missing()), "[10,60)");
    EXPECT_FALSE(fs::exists(spare_));
    // The next run trusts it.
    EXPECT_EQ(show(open().missing()), "[10,60)");
  }
}

TEST_F(PartFileTest, NothingArrivedLeavesNothingBehind) {
  // What decides is the count of held bytes, not whether a write took place: four bytes written
  // and then forgotten count as zero again.
  for (const bool refused_bytes : {false, true}) {
    SCOPED_TRACE(refused_bytes ? "bytes that were refused" : "no bytes at all");
    remove_all();
    PartFile file = open();
    if (refused_bytes) {
      file.write_at(0, "abcd", 4);
      file.forget({0, 4});
    }
    file.keep();
    // Covers the spare as well, which opening creates before a single byte arrives.
    EXPECT_TRUE(fs::is_empty(folder_.path()));
  }
}

TEST_F(PartFileTest, AFinishedFileIsRecordedWholeForTheRenameToCome) {
  write_file(spare_, "left by a crash");
  PartFile file = open(4);
  file.write_at(0, "abcd", 4);
  file.checkpoint_if_due();
  env_.clock.steady += 1s;
  file.checkpoint_if_due();
  EXPECT_TRUE(fs::exists(record_path(part_)));
  file.finish();
  file.keep();  // after the end: nothing more to record
  EXPECT_EQ(read_file(part_), "abcd");
  // Synced: no boot line. Its caller removes it once the file has its final name.
  EXPECT_EQ(record_text(), expected_record(4, ranges(0, 4), ""));
  EXPECT_FALSE(fs::exists(spare_));
}

TEST_F(PartFileTest, ARecordThatCannotBeWrittenLeavesTheOlderOneWhole) {
  {
    PartFile first = open();
    first.write_at(0, "abcd", 4);
    first.keep();
  }
  const std::string older = record_text();
  fs::create_directories(spare_ / "inside");  // nothing can be written under the spare's name
  PartFile second = open();
  EXPECT_EQ(show(second.missing()), "[4,100)");
  second.write_at(4, "efgh", 4);
  env_.clock.steady += 1s;
  EXPECT_NO_THROW(second.checkpoint_if_due());  // tried again later
  second.keep();
  EXPECT_EQ(record_text(), older);
  fs::remove_all(spare_);
  EXPECT_EQ(show(open().missing()), "[4,100)");
}

// A record that cannot be written for a moment (on Windows a scanner holding the record makes the
// rename fail) ends nothing: it is tried again when next due. One that has failed for a minute
// ends the download with the reason.
TEST_F(PartFileTest, ARecordThatFailsIsTriedAgainUntilItHasFailedForAMinute) {
  // A rename onto a folder: Windows (and wine) tells it as a refusal.
  const std::string failed = record_path(part_).string() + " dosyası yerine konamadı: ";
  const std::set<std::string> reasons = {failed + "bu adda bir klasör var, dosya değil",
                                         failed + "izin yok"};
  struct {
    const char* name;
    std::chrono::milliseconds failing_for;  // from the first failed attempt to the last
    bool fails;
  } cases[] = {
      {"one failed attempt", 0ms, false},
      {"failing for most of a minute", 59500ms, false},
      {"failing for a minute", 60s, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    remove_all();
    PartFile file = open();
    fs::create_directories(record_path(part_) / "inside");  // the rename onto it fails
    const SteadyTime first_failure = env_.clock.steady + 500ms;
    std::uint64_t arrived = 0;
    std::string error;
    // A byte arrives every half second; each time a record is due.
    for (env_.clock.steady = first_failure; error.empty(); env_.clock.steady += 500ms) {
      file.write_at(arrived++, "x", 1);
      try {
        file.checkpoint_if_due();
      } catch (const StorageError& e) {
        error = e.what();
      }
      if (env_.clock.steady - first_failure >= c.failing_for) break;
    }
    if (c.fails) {
      EXPECT_TRUE(reasons.contains(error)) << error;
    } else {
      EXPECT_EQ(error, "");
    }
    fs::remove_all(record_path(part_));
    if (c.fails) continue;
    env_.clock.steady += 500ms;
    file.checkpoint_if_due();
    EXPECT_EQ(record_text(), expected_record(100, ranges(0, arrived), "b1"));
  }
}

#ifndef _WIN32
// Windows makes links only for administrators or in developer mode.
TEST_F(PartFileTest, NeverWritesThroughALinkAtItsNames) {
  const fs::path outside = folder_.path() / "outside";
  const fs::path folder = folder_.path() / "in";
  fs::create_directory(folder);
  part_ = folder / "video.mp4.part";
  spare_ = record_spare_path(part_);
  struct {
    const char* name;
    fs::path link;
    bool dangling;
    bool refused;  // the spare is ours to replace; the others are refused
  } cases[] = {
      {"part file to a file outside", part_, false, true},
      {"part file dangling", part_, true, true},
      {"record to a file outside", record_path(part_), false, true},
      {"record dangling", record_path(part_), true, true},
      {"spare to a file outside", spare_, false, false},
      {"spare dangling", spare_, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder);
    fs::create_directory(folder);
    fs::remove(outside);
    if (!c.dangling) write_file(outside, "not ours");
    fs::create_symlink(outside, c.link);
    if (c.refused) {
      EXPECT_THROW(open(), StorageError);
    } else {
      PartFile file = open();
      file.write_at(0, "abcd", 4);
      file.keep();
      EXPECT_EQ(show(open().missing()), "[4,100)");
    }
    EXPECT_EQ(fs::exists(outside), !c.dangling);
    if (!c.dangling) {
      EXPECT_EQ(read_file(outside), "not ours");
    }
  }
}
#endif

TEST_F(PartFileTest, AnUnwritableFolderIsAStorageError) {
  part_ = folder_.path() / "missing" / "video.mp4.part";
  EXPECT_THROW(open(), StorageError);
}

// Another program fills the disk while four connections bring a stream, at whatever moment: what
// the part file took before is kept and on record, and the next run asks only for the rest.
TEST(PartFileOnAFillingDiskTest, KeepsAndRecordsWhatArrivedBeforeTheDiskFilled) {
  constexpr std::uint64_t kPiece = 1 << 20;  // each connection's; four make the stream
  constexpr std::size_t kChunk = 16 << 10;   // what a connection hands over at a time
  constexpr std::uint64_t kFillAt = 2 << 20;
  const fs::path part = "video.mp4.part";
  struct {
    const char* name;
    std::string boot;
    std::chrono::microseconds per_chunk;  // on the fake clock: how soon records are due
    std::uint64_t room_left;              // by the other program
  } cases[] = {
      {"before the first record was due", "b1", 1ms, 0},
      {"before the first record was due, records synced", "", 1ms, 0},
      // The first record is due with the chunk that filled the disk (at 500 ms).
      {"as the first record was due", "b1", 3910us, 0},
      {"after records", "b1", 20ms, 0},
      // The next chunk fits in part: what is not known to be written is not claimed.
      {"with the room ending inside a chunk", "b1", 1ms, 5000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::MemoryStorage disk;
    fetch_testing::ManualEnvironment env;
    const std::string chunk(kChunk, 'c');
    IntervalSet arrived;  // by writes that returned
    std::string error;
    {
      PartFile file(
          part, 4 * kPiece, c.boot, [&env] { return env.clock.now(); }, disk);
      for (std::uint64_t n = 0; error.empty(); ++n) {
        const std::uint64_t offset = n % 4 * kPiece + n / 4 * kChunk;
        try {
          file.write_at(offset, chunk.data(), chunk.size());
          arrived.add(offset, offset + kChunk);
          if (arrived.size() == kFillAt) disk.leave_room(c.room_left);
          env.clock.steady += c.per_chunk;
          file.checkpoint_if_due();
        } catch (const StorageError& e) {
          error = e.what();
        }
      }
      file.keep();
    }
    EXPECT_EQ(error, "video.mp4.part dosyasına yazılamadı: diskte yer kalmadı");
    EXPECT_EQ(arrived.size(), kFillAt + (c.room_left >= kChunk ? kChunk : 0));
    const auto record =
        parse_record(disk.content(record_path(part)).value_or(""), 4 * kPiece, c.boot);
    ASSERT_TRUE(record) << "no record";
    EXPECT_EQ(show(record->done), show(arrived));
    disk.leave_room(testing::MemoryStorage::kUnlimited);
    const PartFile again(
        part, 4 * kPiece, c.boot, [&env] { return env.clock.now(); }, disk);
    EXPECT_EQ(show(again.missing()), show(arrived.missing(4 * kPiece)));
  }
}

#ifdef __linux__
/// Fills a disk of 128 KiB (a private tmpfs) with a download of 1 MiB, then frees room and opens
/// the part file again. Returns what went wrong, "" when nothing did.
std::string fill_the_disk_then_resume(const fs::path& where) {
  if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr))
    return "no private mounts";
  fs::create_directories(where);
  if (::mount("tmpfs", where.c_str(), "tmpfs", 0, "size=128k") != 0) return "no tmpfs";
  write_file(where / "filler", std::string(32 << 10, 'f'));
  const fs::path part = where / "video.mp4.part";
  fetch_testing::ManualEnvironment env;
  std::uint64_t written = 0;
  {
    PartFile file(part, 1 << 20, env.boot, [&env] { return env.clock.now(); });
    try {
      const std::string piece(4096, 'p');
      for (; written < (1 << 20); written += piece.size()) {
        file.write_at(written, piece.data(), piece.size());
      }
      return "the disk never filled";
    } catch (const StorageError& e) {
      if (std::string(e.what()).find("diskte yer kalmadı") == std::string::npos) return e.what();
    }
    file.keep();
  }
  if (!fs::exists(record_path(part))) return "no record after the failure";
  fs::remove(where / "filler");
  const PartFile again(part, 1 << 20, env.boot, [&env] { return env.clock.now(); });
  const std::string expected = "[" + std::to_string(written) + ",1048576)";
  if (show(again.missing()) != expected) return show(again.missing()) + " missing, not " + expected;
  return "";
}

TEST_F(PartFileTest, AFullDiskKeepsTheRecordOfWhatArrived) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a private tmpfs";
  const fs::path where = folder_.path() / "small-disk";
  // The child process takes the private mount with it when it ends. A problem is printed to
  // stderr, where the pattern for empty output fails and shows it; _Exit() leaves without running
  // destructors, so the parent's folder is not deleted by the child.
  EXPECT_EXIT(
      {
        const std::string problem = fill_the_disk_then_resume(where);
        std::fprintf(stderr, "%s", problem.c_str());
        std::_Exit(problem.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "^$");
}
#endif

}  // namespace
}  // namespace indir
