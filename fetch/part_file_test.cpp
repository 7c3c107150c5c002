#include "fetch/part_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/errors.h"
#include "fetch/fetch_test_support.h"
#include "fetch/part_format.h"

namespace indir {
namespace {

namespace fs = std::filesystem;
using fetch_testing::read_file;
using fetch_testing::show;
using fetch_testing::write_file;
using namespace std::chrono_literals;

TEST(RangeRecordTest, ReadsBackWhatItWrites) {
  IntervalSet done;
  done.add(0, 262144);
  done.add(1048576, 5000000);
  const std::string synced = format_record(5000000, done, "");
  EXPECT_EQ(synced, "indir ranges 1\ntotal 5000000\n0 262144\n1048576 5000000\nend\n");
  EXPECT_EQ(parse_record(synced, 5000000, "b1"), done);  // synced bytes outlive a restart
  EXPECT_EQ(parse_record(format_record(7, IntervalSet(), ""), 7, ""), IntervalSet());
  const std::string unsynced = format_record(5000000, done, "b1");
  EXPECT_EQ(unsynced, "indir ranges 1\ntotal 5000000\nboot b1\n0 262144\n1048576 5000000\nend\n");
  EXPECT_EQ(parse_record(unsynced, 5000000, "b1"), done);
}

TEST(RangeRecordTest, DistrustsAnythingMalformed) {
  struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"another size", "indir ranges 1\ntotal 999\n0 10\nend\n"},
      {"cut before the end marker", "indir ranges 1\ntotal 100\n0 10\n"},
      {"cut inside a line", "indir ranges 1\ntotal 100\n0 1"},
      {"unknown header", "indir ranges 2\ntotal 100\n0 10\nend\n"},
      {"beyond the size", "indir ranges 1\ntotal 100\n0 101\nend\n"},
      {"empty range", "indir ranges 1\ntotal 100\n5 5\nend\n"},
      {"backwards range", "indir ranges 1\ntotal 100\n9 5\nend\n"},
      {"overlapping ranges", "indir ranges 1\ntotal 100\n0 10\n5 20\nend\n"},
      {"unsorted ranges", "indir ranges 1\ntotal 100\n50 60\n0 10\nend\n"},
      {"signed number", "indir ranges 1\ntotal 100\n+0 10\nend\n"},
      {"trailing text", "indir ranges 1\ntotal 100\n0 10 x\nend\n"},
      {"overflowing number", "indir ranges 1\ntotal 100\n0 99999999999999999999\nend\n"},
      {"blank line", "indir ranges 1\ntotal 100\n\n0 10\nend\n"},
      {"windows line ends", "indir ranges 1\r\ntotal 100\r\n0 10\r\nend\r\n"},
      // Unsynced bytes from before a restart may never have reached the disk.
      {"another start of the machine", "indir ranges 1\ntotal 100\nboot b0\n0 10\nend\n"},
      {"boot line out of place", "indir ranges 1\ntotal 100\n0 10\nboot b1\nend\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_record(c.text, 100, "b1"), std::nullopt);
  }
}

class PartFileTest : public ::testing::Test {
 protected:
  PartFile open(std::uint64_t total = 100) {
    return PartFile(part_, total, env_.boot, env_.environment().now);
  }
  std::string record_text() const { return read_file(record_path(part_)); }

  TempFolder folder_{"indir-fetch"};
  fs::path part_ = folder_.path() / "video.mp4.part";
  fetch_testing::ManualEnvironment env_;
};

TEST_F(PartFileTest, NamesItsCompanionsAsTheFormatSays) {
  EXPECT_EQ(record_path(part_), folder_.path() / "video.mp4.part.ranges");
  EXPECT_EQ(std::string(kPartSuffix) + std::string(kRecordSuffix) + std::string(kRecordTempSuffix),
            kLongestCompanionSuffix);
}

TEST_F(PartFileTest, KeepsOnlyWhatATrustedRecordVouchesFor) {
  const std::string record = "indir ranges 1\ntotal 100\n10 40\nend\n";
  struct {
    const char* name;
    std::string part;
    std::string record;
    std::string missing;
    bool record_kept;
  } cases[] = {
      {"trusted", std::string(100, 'x'), record, "[0,10)[40,100)", true},
      {"part file just long enough", std::string(40, 'x'), record, "[0,10)[40,100)", true},
      {"part file too short", std::string(39, 'x'), record, "[0,100)", false},
      {"no part file", "", record, "[0,100)", false},
      {"no record", std::string(100, 'x'), "", "[0,100)", false},
      {"record of another size", std::string(100, 'x'), "indir ranges 1\ntotal 7\n0 7\nend\n",
       "[0,100)", false},
      {"record from before a restart", std::string(100, 'x'),
       "indir ranges 1\ntotal 100\nboot b0\n10 40\nend\n", "[0,100)", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(part_);
    fs::remove(record_path(part_));
    if (!c.part.empty()) write_file(part_, c.part);
    if (!c.record.empty()) write_file(record_path(part_), c.record);
    const PartFile file = open();
    EXPECT_EQ(show(file.missing()), c.missing);
    EXPECT_EQ(fs::exists(record_path(part_)), c.record_kept);
    EXPECT_EQ(fs::file_size(part_), 100u);
    // Bytes a record did not vouch for are never trusted: the file starts over.
    if (!c.record_kept) {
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
    env_.now += c.later;
    file.checkpoint_if_due();
    EXPECT_EQ(fs::exists(record_path(part_)), c.recorded);
    if (c.recorded) {
      EXPECT_EQ(record_text(), "indir ranges 1\ntotal 33554432\nboot b1\n0 " +
                                   std::to_string(c.bytes) + "\nend\n");
    }
  }
}

TEST_F(PartFileTest, KeepsWhatArrivedAfterAFailure) {
  struct {
    const char* name;
    std::string boot;
    std::string record;
  } cases[] = {
      // Unsynced bytes need the machine's start they were written in.
      {"boot known", "b1", "indir ranges 1\ntotal 100\nboot b1\n0 10\n60 100\nend\n"},
      {"boot unknown: synced first", "", "indir ranges 1\ntotal 100\n0 10\n60 100\nend\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(part_);
    env_.boot = c.boot;
    PartFile file = open();
    const std::string bytes(100, 'b');
    file.write_at(0, bytes.data(), 10);
    file.write_at(40, bytes.data(), 60);
    file.forget({40, 60});  // refused: no longer counted
    EXPECT_THROW(file.finish(), NetworkError);
    file.keep();
    EXPECT_EQ(record_text(), c.record);
    EXPECT_EQ(show(file.missing()), "[10,60)");
  }
}

TEST_F(PartFileTest, AFinishedFileLeavesNoRecord) {
  write_file(fs::path(record_path(part_)) += ".tmp", "left by a crash");
  PartFile file = open(4);
  file.write_at(0, "abcd", 4);
  file.checkpoint_if_due();
  env_.now += 1s;
  file.checkpoint_if_due();
  EXPECT_TRUE(fs::exists(record_path(part_)));
  file.finish();
  file.keep();  // after the end: nothing more to record
  EXPECT_EQ(read_file(part_), "abcd");
  EXPECT_FALSE(fs::exists(record_path(part_)));
  EXPECT_FALSE(fs::exists(fs::path(record_path(part_)) += ".tmp"));
}

TEST_F(PartFileTest, AnUnwritableFolderIsAStorageError) {
  part_ = folder_.path() / "missing" / "video.mp4.part";
  EXPECT_THROW(open(), StorageError);
}

}  // namespace
}  // namespace indir
