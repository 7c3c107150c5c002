#pragma once

// Helpers shared by the engine's tests: a scratch folder, a hand-driven environment and a way
// to print ranges in a failure message.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fetch/fetch_environment.h"
#include "fetch/range_plan.h"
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

/// An environment whose clocks move only when the test moves them; chance is always `random`.
struct ManualEnvironment {
  FetchTime now = FetchTime() + std::chrono::hours(1);
  std::int64_t unix_now = 1'700'000'000;
  double random = 0.0;
  std::string boot = "b1";
  int stop_status = 0;  ///< what a stop request asks the program to end with; 0: none

  /// Functions reading this object, which must outlive them.
  FetchEnvironment environment() {
    return {[this] { return now; }, [this] { return unix_now; }, [this] { return random; }, boot,
            [this] { return stop_status; }};
  }
};

}  // namespace indir::fetch_testing
