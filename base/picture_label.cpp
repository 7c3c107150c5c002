#include "base/picture_label.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace indir {
namespace {

// Pictures up to this rate are labelled by their lines alone.
constexpr int kPlainRate = 30;

// The number at the front of `text`, moving `text` past it; nothing when none is there.
std::optional<int> take_number(std::string_view& text) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || value <= 0) return std::nullopt;
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  return value;
}

}  // namespace

PictureGrade picture_grade(int width, int height, double fps, PictureGrade otherwise) {
  if (width > 0 && height > 0) otherwise.lines = std::min(width, height);
  if (fps > 0) otherwise.fps = static_cast<int>(std::lround(fps));
  return otherwise;
}

std::string picture_label(PictureGrade grade) {
  if (grade.lines <= 0) return "";
  std::string label = std::to_string(grade.lines) + "p";
  if (grade.fps > kPlainRate) label += std::to_string(grade.fps);
  return label;
}

std::optional<PictureGrade> read_picture_label(std::string_view label) {
  const std::optional<int> lines = take_number(label);
  if (!lines || !label.starts_with('p')) return std::nullopt;
  label.remove_prefix(1);
  const std::optional<int> fps = take_number(label);
  return PictureGrade{*lines, fps.value_or(kPlainRate)};
}

}  // namespace indir
