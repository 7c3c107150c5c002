// A playlist or mix page from the site, through the program's own JSON entry point, into the
// entries the reader takes: first pages, continuation pages and mixes.

#include "site/site_address.h"
#include "site/site_json.h"
#include "tests/fuzz/fuzz_support.h"

using namespace indir;

namespace {

void check_page(const ListPage& page) {
  fuzz::check(page.entries.size() <= page.listed_ids.size(),
              "playable entries are among the listed ones");
  for (const ListEntry& entry : page.entries) {
    fuzz::check(is_video_id(entry.video_id), "an entry names a well-formed video id");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::expecting_refusals([&] {
    const Json answer = parse_answer(fuzz::as_text(data, size));
    if (answer.is_null()) return;
    fuzz::expecting_refusals([&] { check_page(read_playlist_page(answer)); });
    fuzz::expecting_refusals([&] { check_page(read_playlist_continuation(answer)); });
    fuzz::expecting_refusals([&] { check_page(read_mix_page(answer)); });
  });
  // The header's count as text, whatever bytes it holds.
  (void)read_video_count(fuzz::as_text(data, size));
  return 0;
}
