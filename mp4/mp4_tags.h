#pragma once

#include <string>
#include <string_view>

// The video's title and channel as an MP4 file carries them for players, file managers and
// phones: moov/udta/meta (handler "mdir") holding an ilst with a ©nam and a ©ART item, each with
// a data box of UTF-8 text.

namespace indir {

/// What a file tells of the video it holds; an empty text is one the file does not carry.
struct Mp4Tags {
  std::string title;
  std::string channel;
};

/// The udta box that carries `tags`, for the end of a moov; "" when both texts are empty. An
/// empty text gets no item; ill-formed UTF-8 is written as sanitize_utf8 makes it.
std::string build_udta(const Mp4Tags& tags);

/// The tags in `moov_body`'s udta/meta/ilst, as well-formed UTF-8; empty where the file carries
/// none or carries them in a way not read here (not UTF-8 text, damaged boxes). Throws nothing.
Mp4Tags read_tags(std::string_view moov_body);

}  // namespace indir
