// The name a video is saved under, from a title the site sends: any bytes at all.
// The input's first 11 bytes become the video id (mapped into the id alphabet, as ids are checked
// before a name is made), the rest is the title.

#include <filesystem>
#include <string>

#include "base/utf8.h"
#include "download/file_names.h"
#include "tests/fuzz/fuzz_support.h"

using namespace indir;

namespace {

constexpr std::string_view kIdAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr std::size_t kIdLength = 11;

std::string video_id(std::string_view bytes) {
  std::string id(kIdLength, 'a');
  for (std::size_t i = 0; i < bytes.size() && i < kIdLength; ++i) {
    id[i] = kIdAlphabet[static_cast<unsigned char>(bytes[i]) % kIdAlphabet.size()];
  }
  return id;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::as_text(data, size);
  const std::string id = video_id(input);
  const std::string_view title = input.substr(std::min(size, kIdLength));
  const std::string name = video_file_name(title, id);

  fuzz::check(sanitize_utf8(name) == name, "the name is well-formed UTF-8");
  fuzz::check(name.size() + kLongestCompanionSuffix.size() <= kMaxFileNameBytes,
              "the name and its companions fit the file system's limit");
  fuzz::check(name.ends_with(" [" + id + "].mp4"), "the name ends with the id and the extension");
  fuzz::check(name.find_first_of(std::string_view("/\\\0:*?\"<>|", 10)) == std::string::npos,
              "no separator, NUL or character Windows refuses");
  for (unsigned char c : name) fuzz::check(c >= 0x20 && c != 0x7F, "no control character");
  fuzz::check(name.front() != ' ', "no leading blank");
  const std::string stem = name.substr(0, name.size() - id.size() - 7);
  fuzz::check(!stem.empty() && stem.back() != '.' && stem.back() != ' ',
              "the title part does not end in a dot or blank");
  const std::filesystem::path folder = "folder";
  const std::filesystem::path joined = (folder / path_from_utf8(name)).lexically_normal();
  fuzz::check(joined.parent_path() == folder && joined.filename() == path_from_utf8(name),
              "the name stays inside its folder");
  return 0;
}
