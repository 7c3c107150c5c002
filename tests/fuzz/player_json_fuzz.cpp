// A player answer from the site, through the program's own JSON entry point, into the streams the
// client lists.

#include "site/player.h"
#include "site/site_identities.h"
#include "site/site_json.h"
#include "tests/fuzz/fuzz_support.h"

using namespace indir;

namespace {

// Parses the input as a player answer and, for every identity in the site settings, checks that
// the joinable pairs, the listed streams and the itags agree with the answer's formats. The pairs
// are worked out first, because their count is needed to predict the length of the list. Errors of
// the program's own end the input quietly, while a broken rule aborts the run.
void check_streams(const PlayerAnswer& answer) {
  const SiteSettings& settings = site_settings();
  for (const SiteFormat& format : answer.formats) {
    fuzz::check(!format.url.empty(), "a listed stream has an address");
  }
  for (std::size_t i = 0; i < settings.player_identities.size(); ++i) {
    const SiteIdentity& identity = settings.player_identities[i];
    const auto pairs = joinable_pairs(answer, identity, settings);
    for (const JoinablePair& pair : pairs) {
      fuzz::check(pair.picture < answer.formats.size() && pair.sound < answer.formats.size() &&
                      pair.picture != pair.sound,
                  "a joinable pair is two of the answer's streams");
    }
    const PlayerResult result{answer, i, offers_saveable_stream(answer, identity, settings)};
    const auto streams = list_streams(result, settings);
    // With 5 formats and 2 joinable pairs the list must hold 7 streams.
    fuzz::check(streams.size() == answer.formats.size() + pairs.size(),
                "every stream is listed once, then every joined one");
    for (const StreamInfo& stream : streams) {
      // A joined stream needs two itags, one for picture and one for sound; any other stream needs
      // one.
      fuzz::check(stream_itags(result, stream, settings).size() == (stream.joined ? 2u : 1u),
                  "every listed stream is fetched from its own sources");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::expecting_refusals([&] {
    const Json answer = parse_answer(fuzz::as_text(data, size));
    if (answer.is_null()) return;
    (void)read_api_error(answer);
    (void)quote_site(read_player(answer).reason);
    check_streams(read_player(answer));
  });
  return 0;
}
