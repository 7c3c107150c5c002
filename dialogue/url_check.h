#pragma once

#include <optional>
#include <string_view>

#include "dialogue/cues.h"

namespace indir {

/// The warning that refuses `url`, or nothing when the address is accepted.
std::optional<std::string_view> url_refusal(std::string_view url);

/// True when `url` is accepted. Otherwise shows its one warning (line and
/// error cue) and returns false.
bool is_valid_youtube_url(Ui& ui, std::string_view url);

/// True when `code_point` is a letter, has a numeric value, or is '_'.
bool is_word_character(char32_t code_point);

}  // namespace indir
