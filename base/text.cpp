/*
 * Text helpers that work byte by byte with fixed ASCII rules, so the user's locale never changes a
 * result. They share no state and do not call one another. trim_blanks returns a view into its
 * argument, so the caller's text must outlive the result.
 */
#include "base/text.h"

#include <algorithm>
#include <charconv>

namespace indir {

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string_view trim_blanks(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

std::optional<std::uint64_t> parse_count(std::string_view digits) {
  std::uint64_t value = 0;
  const char* last = digits.data() + digits.size();
  const auto [stop, error] = std::from_chars(digits.data(), last, value);
  // from_chars stops at the first non-digit without an error, so "12a" is refused only because
  // `stop` falls short of `last`.
  if (digits.empty() || error != std::errc() || stop != last) return std::nullopt;
  return value;
}

bool is_printable_ascii(std::string_view text, std::size_t max_size) {
  return !text.empty() && text.size() <= max_size &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= ' ' && c <= '~'; });
}

std::string size_text(std::uint64_t bytes, bool round_up) {
  constexpr std::uint64_t kMiB = 1 << 20;
  constexpr std::uint64_t kGiB = 1 << 30;
  const bool gigabytes = bytes >= kGiB;
  const std::uint64_t unit = gigabytes ? kGiB : kMiB;
  // Whole units and the rest apart, so that no size overflows on its way to tenths.
  const std::uint64_t tenths =
      bytes / unit * 10 + (bytes % unit * 10 + (round_up ? unit - 1 : 0)) / unit;
  // For one byte under 1 GiB, rounded down, `tenths` is 1023 * 10 + 9 = 10239, shown as "1023,9
  // MB".
  return std::to_string(tenths / 10) + "," + std::to_string(tenths % 10) +
         (gigabytes ? " GB" : " MB");
}

}  // namespace indir
