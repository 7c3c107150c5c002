#pragma once

// Helpers shared by the engine's tests: a scratch folder, a hand-driven environment and a way
// to print ranges in a failure message.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/errors.h"
#include "fetch/byte_ranges.h"
#include "fetch/companion_files.h"
#include "fetch/fetch_environment.h"
#include "fetch/part_file.h"
#include "net/media_location.h"
#include "net/retry.h"
#include "os/file_io.h"
#include "tests/support/fake_clock.h"
#include "tests/support/temp_folder.h"

namespace indir::fetch_testing {

/// "[0,10)[20,30)".
inline std::string show(const std::vector<ByteRange>& ranges) {
  std::string text;
  for (const ByteRange& r : ranges) {
    text += "[" + std::to_string(r.start) + "," + std::to_string(r.end) + ")";
  }
  return text;
}

inline std::string show(const IntervalSet& set) { return show(set.ranges()); }

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const std::filesystem::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

/// Writes beside the existing `part` a record of `done` for a stream of `total` bytes, bound to
/// that file as PartFile binds its own.
inline void write_bound_record(const std::filesystem::path& part, std::uint64_t total,
                               const IntervalSet& done, const std::string& boot) {
  auto file = open_random_access(part, false);
  const RangeRecord record{done, file->identity(), record_check(*file, done)};
  write_file(record_path(part), format_record(total, record, boot));
}

/// The ranges of the record beside `part` for a stream of `total` bytes; nothing without a
/// well-formed one.
inline std::optional<IntervalSet> recorded(const std::filesystem::path& part, std::uint64_t total,
                                           const std::string& boot) {
  const auto record = parse_record(read_file(record_path(part)), total, boot);
  if (!record) return std::nullopt;
  return record->done;
}

/// An environment whose clocks move only when the test moves them; chance is always `random`.
struct ManualEnvironment {
  testing::FakeClock clock;
  std::string boot = "b1";
  std::shared_ptr<NetworkMemory> network = std::make_shared<NetworkMemory>();
  /// deferred: a fresh address comes on the fake clock's time, at once when the engine looks for
  /// it; async: on a thread of its own, as in the program.
  std::launch relocation = std::launch::deferred;
  FileStorage* storage = &real_file_storage();

  /// An environment reading this object, which must outlive it.
  FetchEnvironment environment() { return {&clock, boot, network, relocation, storage}; }
};

/// A stream's giver for tests: starts at `first`, states `size` (0: none), and gives fresh
/// locations from `renewal`, which may throw.
class TestSource : public LocationSource {
 public:
  TestSource(MediaLocation first, std::function<MediaLocation(const RelocateReason&)> renewal,
             std::uint64_t size = 0, std::uint64_t largest = ~std::uint64_t{0})
      : location_(std::move(first)), renewal_(std::move(renewal)), size_(size), largest_(largest) {}

  MediaLocation location() override { return location_; }
  std::optional<std::uint64_t> stated_size() override {
    return size_ == 0 ? std::nullopt : std::optional<std::uint64_t>(size_);
  }
  std::uint64_t largest_size() override { return largest_; }
  MediaLocation renew(const RelocateReason& reason) override {
    if (!renewal_) throw SiteError("yeni adres yok");
    location_ = renewal_(reason);
    return location_;
  }

 private:
  MediaLocation location_;
  std::function<MediaLocation(const RelocateReason&)> renewal_;
  std::uint64_t size_;
  std::uint64_t largest_;
};

}  // namespace indir::fetch_testing
