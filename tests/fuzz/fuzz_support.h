#pragma once

// What every fuzz target shares: a check that stops the run with a message, and the rule that the
// program's own errors are expected outcomes of bad input while anything else escaping is a fault.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "base/errors.h"

namespace indir::fuzz {

/// Stops the run as a finding when `holds` is false, naming the broken rule.
inline void check(bool holds, const char* rule) {
  if (holds) return;
  std::fprintf(stderr, "fuzz invariant broken: %s\n", rule);
  std::abort();
}

/// Runs `parse`; an indir::Error it throws is a refusal of bad input, anything else propagates
/// and ends the run as a finding.
template <typename Parse>
void expecting_refusals(Parse&& parse) {
  try {
    parse();
  } catch (const Error&) {
  }
}

/// The fuzzer's input as text.
inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace indir::fuzz
