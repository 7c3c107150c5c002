// The address the user types: the check that accepts or refuses it, and the ids read from it.

#include <optional>
#include <string>

#include "dialogue/url_check.h"
#include "site/site_address.h"
#include "tests/fuzz/fuzz_support.h"

using namespace indir;

// Runs the input as one address through three readers. The result of url_refusal is dropped, so
// there only a crash or an escaping exception counts. parse_site_address and video_id_of each get
// their own expecting_refusals, so a refusal by the first does not keep the second from running.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view url = fuzz::as_text(data, size);
  (void)url_refusal(url);
  fuzz::expecting_refusals([&] {
    const SiteAddress address = parse_site_address(url);
    fuzz::check(!address.video_id.empty() || !address.playlist_id.empty(),
                "an address names an id");
    fuzz::check(address.video_id.empty() || is_video_id(address.video_id), "video id well-formed");
    fuzz::check(address.playlist_id.empty() || is_playlist_id(address.playlist_id),
                "playlist id well-formed");
    fuzz::check(address.playlist_id.empty() || names_playlist(url),
                "a playlist id comes with a list parameter");
    // Searching for an empty id finds it at 0, so an address with only a playlist passes. A
    // non-empty id must stand in the text unchanged.
    fuzz::check(url.find(address.video_id) != std::string_view::npos,
                "the video id is in the text");
    fuzz::check(url.find(address.playlist_id) != std::string_view::npos,
                "the playlist id is in the text");
  });
  fuzz::expecting_refusals([&] {
    const std::string id = video_id_of(url);
    fuzz::check(is_video_id(id), "video_id_of gives a well-formed id");
  });
  return 0;
}
