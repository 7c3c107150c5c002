#pragma once

// Helpers shared by the engine's tests: a scratch folder, a hand-driven environment and a way
// to print ranges in a failure message.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fetch/companion_files.h"
#include "fetch/fetch_environment.h"
#include "fetch/part_file.h"
#include "fetch/range_plan.h"
#include "fetch/retry_policy.h"
#include "os/file_io.h"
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
  FetchTime now = FetchTime() + std::chrono::hours(1);
  std::int64_t unix_now = 1'700'000'000;
  double random = 0.0;
  std::string boot = "b1";
  int stop_status = 0;  ///< what a stop request asks the program to end with; 0: none
  std::shared_ptr<RetryPolicy> policy = std::make_shared<RetryPolicy>();
  /// deferred: a fresh address comes on the fake clock's time, at once when the engine looks for
  /// it; async: on a thread of its own, as in the program.
  std::launch relocation = std::launch::deferred;
  FileStorage* storage = &real_file_storage();

  /// Functions reading this object, which must outlive them.
  FetchEnvironment environment() {
    FetchEnvironment environment{[this] { return now; }, [this] { return unix_now; },
                                 [this] { return random; }, boot, [this] { return stop_status; }};
    environment.policy = policy;
    environment.relocation = relocation;
    environment.storage = storage;
    return environment;
  }
};

}  // namespace indir::fetch_testing
