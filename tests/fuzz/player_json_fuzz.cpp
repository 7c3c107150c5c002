// A player answer from the site, through the program's own JSON entry point, into the streams the
// client lists.

#include "site/player.h"
#include "site/site_identities.h"
#include "site/site_json.h"
#include "tests/fuzz/fuzz_support.h"

using namespace indir;

namespace {

// Relies on the order offered_streams gives: one entry for each of the answer's formats, at the
// same index, then the joined pairs.
void check_streams(const PlayerAnswer& answer) {
  const SiteSettings& settings = site_settings();
  for (const SiteFormat& format : answer.formats) {
    fuzz::check(!format.url.empty(), "a listed stream has an address");
  }
  // The same answer is checked under each identity, as both the index and the saveable flag in the
  // result depend on it.
  for (std::size_t i = 0; i < settings.player_identities.size(); ++i) {
    const SiteIdentity& identity = settings.player_identities[i];
    const PlayerResult result{answer, i, offers_saveable_stream(answer, identity, settings)};
    const auto streams = offered_streams(result, settings);
    // The loop below visits just what was listed, so a listing that dropped formats would pass it
    // unnoticed without this count.
    fuzz::check(streams.size() >= answer.formats.size(), "every stream is listed once");
    for (std::size_t s = 0; s < streams.size(); ++s) {
      const StreamOffer& stream = streams[s];
      // With 3 formats, entries 0 to 2 need one itag each, and entries from 3 on need two.
      const bool own = s < answer.formats.size();
      fuzz::check(stream.itags.size() == (own ? 1u : 2u),
                  "a joined stream is a picture and a sound");
      fuzz::check(!own || stream.itags[0] == answer.formats[s].itag, "the answer's own, in order");
      if (!own) {
        fuzz::check(
            stream.progressive && stream.extension == "mp4" && stream.itags[0] != stream.itags[1],
            "a joined stream is an MP4 of two of the answer's streams");
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::expecting_refusals([&] {
    const Json answer = parse_answer(fuzz::as_text(data, size));
    // Leaves the lambda alone; the run still ends by returning 0.
    if (answer.is_null()) return;
    (void)read_api_error(answer);
    (void)quote_site(read_player(answer).reason);
    check_streams(read_player(answer));
  });
  return 0;
}
