#pragma once

// The parts of the Windows file backend that are worth testing on their own.

#include <chrono>
#include <filesystem>
#include <string>

namespace indir {

/// `path` as the wide calls should get it: absolute, with backslashes, and behind the `\\?\`
/// prefix when it is long enough that the calls would otherwise refuse it (260 characters).
std::wstring system_path(const std::filesystem::path& path);

/// The name boot_identity() gives the start that happened `uptime` before the wall clock's `now`:
/// the start's time in whole minutes, so the few milliseconds between reading the two clocks do
/// not change it.
std::string boot_name(std::chrono::system_clock::time_point now, std::chrono::milliseconds uptime);

}  // namespace indir
