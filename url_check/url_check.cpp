/*
 * Turns a refusal of a URL into a warning and a false result.
 */
#include "url_check/url_check.h"

namespace indir {

std::optional<std::string_view> url_refusal(std::string_view) { return std::nullopt; }

bool is_valid_youtube_url(Ui& ui, std::string_view url) {
  // An empty optional means no objection, so nothing is shown.
  if (auto warning = url_refusal(url)) {
    show_warning(ui, *warning);
    return false;
  }
  return true;
}

bool is_word_character(char32_t) { return false; }

}  // namespace indir
