#include "download/file_names.h"

#include <algorithm>
#include <cctype>

#include "base/errors.h"
#include "base/utf8.h"
#include "site/site_address.h"

namespace indir {
namespace {

bool is_forbidden(char32_t c) {
  static constexpr std::u32string_view kReserved = U"\\/:*?\"<>|";
  return is_control_char(c) || kReserved.find(c) != std::u32string_view::npos;
}

// Code points that belong to the character before them: cutting before one
// would leave a bare accent or half an emoji.
bool extends_previous(char32_t c) {
  return (c >= 0x0300 && c <= 0x036F) || (c >= 0x1AB0 && c <= 0x1AFF) ||
         (c >= 0x1DC0 && c <= 0x1DFF) || (c >= 0x20D0 && c <= 0x20FF) ||
         (c >= 0xFE20 && c <= 0xFE2F) || (c >= 0xFE00 && c <= 0xFE0F) || c == 0x200D ||
         (c >= 0x1F3FB && c <= 0x1F3FF) || (c >= 0xE0020 && c <= 0xE007F) ||
         (c >= 0xE0100 && c <= 0xE01EF);
}

std::size_t utf8_length(char32_t c) {
  if (c < 0x80) return 1;
  if (c < 0x800) return 2;
  if (c < 0x10000) return 3;
  return 4;
}

bool is_blank(char32_t c) { return c == U' ' || c == 0xA0 || c == 0x3000; }

// Windows refuses a trailing dot or blank, and a leading blank is never meant.
void trim(std::u32string& s) {
  const auto first = std::find_if(s.begin(), s.end(), [](char32_t c) { return !is_blank(c); });
  s.erase(s.begin(), first);
  while (!s.empty() && (is_blank(s.back()) || s.back() == U'.')) s.pop_back();
}

bool is_reserved_device(std::u32string stem) {
  static constexpr std::u32string_view kNames[] = {
      U"CON",  U"PRN",  U"AUX",  U"NUL",  U"COM1",   U"COM2",   U"COM3", U"COM4",
      U"COM5", U"COM6", U"COM7", U"COM8", U"COM9",   U"COM¹",   U"COM²", U"COM³",
      U"LPT1", U"LPT2", U"LPT3", U"LPT4", U"LPT5",   U"LPT6",   U"LPT7", U"LPT8",
      U"LPT9", U"LPT¹", U"LPT²", U"LPT³", U"CONIN$", U"CONOUT$"};
  while (!stem.empty() && is_blank(stem.back())) stem.pop_back();
  for (char32_t& c : stem) {
    if (c >= U'a' && c <= U'z') c = c - U'a' + U'A';
  }
  return std::find(std::begin(kNames), std::end(kNames), stem) != std::end(kNames);
}

// Windows treats "con", "con.txt" and "con .txt" alike: the device name is
// the part before the first dot. A "_" after that part frees the name.
void avoid_device_name(std::u32string& title) {
  const std::size_t dot = std::min(title.find(U'.'), title.size());
  if (!is_reserved_device(title.substr(0, dot))) return;
  std::size_t end = dot;
  while (end > 0 && is_blank(title[end - 1])) --end;
  title.insert(end, 1, U'_');
}

// The longest prefix of `title` that fits in `budget` bytes, not cut inside a
// character or before a mark that belongs to the previous one.
std::u32string cut_to_bytes(const std::u32string& title, std::size_t budget) {
  std::size_t used = 0, keep = 0;
  while (keep < title.size() && used + utf8_length(title[keep]) <= budget) {
    used += utf8_length(title[keep]);
    ++keep;
  }
  if (keep < title.size()) {
    while (keep > 0 && (extends_previous(title[keep]) || title[keep - 1] == 0x200D)) --keep;
  }
  return title.substr(0, keep);
}

// What ends the name of the video's file.
std::string id_suffix(std::string_view video_id) { return "[" + std::string(video_id) + "].mp4"; }

}  // namespace

std::string video_file_name(std::string_view title, std::string_view video_id) {
  if (!is_video_id(video_id)) throw SiteError("site geçersiz bir video kimliği verdi");
  std::u32string safe = decode_utf8(sanitize_utf8(title));
  remove_invisible_controls(safe);  // would disguise the name
  std::replace_if(safe.begin(), safe.end(), is_forbidden, U'_');
  trim(safe);
  if (safe.empty()) safe = U"video";
  avoid_device_name(safe);
  const std::string suffix = " " + id_suffix(video_id);
  const std::size_t reserved = suffix.size() + kLongestCompanionSuffix.size();
  const std::size_t budget = kMaxFileNameBytes > reserved ? kMaxFileNameBytes - reserved : 0;
  safe = cut_to_bytes(safe, budget);
  trim(safe);
  if (safe.empty()) safe = U"video";
  return encode_utf8(safe) + suffix;
}

std::optional<std::string> title_of_video_file(std::string_view file_name,
                                               std::string_view video_id) {
  const std::string suffix = id_suffix(video_id);
  if (!is_video_id(video_id) || !file_name.ends_with(suffix)) return std::nullopt;
  std::string_view title = file_name.substr(0, file_name.size() - suffix.size());
  while (title.ends_with(' ')) title.remove_suffix(1);
  return std::string(title);
}

std::optional<std::string> video_id_of_file(std::string_view file_name) {
  constexpr std::size_t kIdBytes = 11;
  constexpr std::string_view kEnd = "].mp4";
  if (!file_name.ends_with(kEnd)) return std::nullopt;
  file_name.remove_suffix(kEnd.size());
  if (file_name.size() < kIdBytes + 1) return std::nullopt;
  const std::string_view id = file_name.substr(file_name.size() - kIdBytes);
  if (file_name[file_name.size() - kIdBytes - 1] != '[' || !is_video_id(id)) return std::nullopt;
  return std::string(id);
}

}  // namespace indir
