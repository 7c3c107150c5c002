#include "dialogue/url_check.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "base/utf8.h"

namespace indir {
namespace {

constexpr std::string_view kChannelWarning = "Kanal indirmesi desteklenmemektedir.";
constexpr std::string_view kNotTheSiteWarning =
    "  Hey, bana baksana sen! Sen benimle dalga mı geçiyorsun? Kafana göre tuşlara basma ulan! "
    "Geçerli bir YouTube URL'si gir. Ha bu arada: Bu uygulama YouTube kanallarını indirmeyi "
    "desteklemez.   YouTube kanallarını indirmek istiyorsan birazcık para ver ve çok daha "
    "işlevsel olan 4K Video Downloader yazılımını kullan.";
constexpr std::string_view kNoVideoPathWarning =
    "Rast gele tuşlara basmayın ve geçerli bir YouTube URL'si girin. Not: Bu uygulama YouTube "
    "kanallarını indirmeyi desteklememektedir.";

constexpr std::array<std::string_view, 2> kSchemes = {"http://", "https://"};
constexpr std::array<std::string_view, 2> kSubdomains = {"", "www."};
constexpr std::array<std::string_view, 3> kSiteLabels = {"youtube", "youtu", "youtube-nocookie"};
constexpr std::array<std::string_view, 2> kTopLabels = {"com", "be"};

struct CodePointRange {
  char32_t first;
  char32_t last;
};

constexpr CodePointRange kWordCharacterRanges[] = {
#include "dialogue/word_chars.inc"
};

// Every spelling of the site prefix, e.g. "https://www.youtu.be". Matching them
// all one by one tries each alternative, so a label that is a prefix of another
// ("youtu", "youtube") can never hide a match.
const std::vector<std::string>& site_prefixes() {
  static const std::vector<std::string> prefixes = [] {
    std::vector<std::string> all;
    for (auto scheme : kSchemes)
      for (auto subdomain : kSubdomains)
        for (auto site : kSiteLabels)
          for (auto top : kTopLabels)
            all.push_back(std::string(scheme) + std::string(subdomain) + std::string(site) + "." +
                          std::string(top));
    return all;
  }();
  return prefixes;
}

/// Positions just past each site prefix that starts at `start` in `url`.
std::vector<size_t> site_prefix_ends(std::string_view url, size_t start) {
  std::vector<size_t> ends;
  for (const auto& prefix : site_prefixes()) {
    if (url.substr(start).starts_with(prefix)) ends.push_back(start + prefix.size());
  }
  return ends;
}

bool links_to_channel(std::string_view url) {
  for (size_t start = 0; start < url.size(); ++start) {
    for (size_t end : site_prefix_ends(url, start)) {
      if (url.substr(end).starts_with("/@")) return true;
    }
  }
  return false;
}

// A bare identifier or name after the slash is not a video address; some
// separator ('?', '/', '=', a blank...) must show where its parts are.
bool has_structure_mark(std::string_view text) {
  std::u32string code_points = decode_utf8(text);
  return std::any_of(code_points.begin(), code_points.end(),
                     [](char32_t c) { return c != U'-' && !is_word_character(c); });
}

bool has_video_path(std::string_view url) {
  for (size_t end : site_prefix_ends(url, 0)) {
    if (url.substr(end).starts_with("/") && has_structure_mark(url.substr(end + 1))) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string_view> url_refusal(std::string_view url) {
  if (links_to_channel(url)) return kChannelWarning;
  if (site_prefix_ends(url, 0).empty()) return kNotTheSiteWarning;
  if (!has_video_path(url)) return kNoVideoPathWarning;
  return std::nullopt;
}

bool is_valid_youtube_url(Ui& ui, std::string_view url) {
  if (auto warning = url_refusal(url)) {
    show_warning(ui, *warning);
    return false;
  }
  return true;
}

bool is_word_character(char32_t code_point) {
  const auto* after =
      std::upper_bound(std::begin(kWordCharacterRanges), std::end(kWordCharacterRanges), code_point,
                       [](char32_t c, const CodePointRange& range) { return c < range.first; });
  return after != std::begin(kWordCharacterRanges) && code_point <= (after - 1)->last;
}

}  // namespace indir
