// The MP4 readers: boxes, a downloaded stream's track (sample tables and fragments), the check of
// a saved file and its tags.

#include <string>

#include "mp4/mp4_boxes.h"
#include "mp4/mp4_probe.h"
#include "mp4/mp4_tags.h"
#include "mp4/mp4_test_fixtures.h"
#include "mp4/mp4_track.h"
#include "tests/fuzz/fuzz_support.h"

using namespace indir;

namespace {

// Reads the same bytes as a list of child boxes, as top-level boxes and as a picture and a sound
// track, checking that what comes back stays inside the input. Both box walks keep a running
// position, which proves that boxes neither overlap nor leave gaps. The last three readings share
// one in-memory source and treat a read outside it as a finding.
void check_children(std::string_view body) {
  std::size_t pos = 0;
  for (const Box& box : child_boxes(body, "dosya", "kök")) {
    fuzz::check(box.whole.data() == body.data() + pos, "children follow each other");
    fuzz::check(box.whole.size() >= 8 && box.whole.size() <= body.size() - pos,
                "a child lies inside its parent");
    fuzz::check(box.body.data() + box.body.size() == box.whole.data() + box.whole.size(),
                "a child's body ends with it");
    pos += box.whole.size();
  }
  fuzz::check(pos == body.size(), "the children cover their parent");
}

void check_top_level(mp4_fixtures::MemorySource& source) {
  std::uint64_t offset = 0;
  for (const BoxHeader& header : list_top_level_boxes(source, "dosya")) {
    fuzz::check(header.offset == offset, "top-level boxes follow each other");
    // Holding each size to what is left keeps offset at or below the source's size, so this
    // subtraction cannot wrap on the next box.
    fuzz::check(header.size >= header.header_size && header.size <= source.size() - offset,
                "a top-level box lies inside the file");
    offset += header.size;
  }
}

void check_track(mp4_fixtures::MemorySource& source, TrackKind kind) {
  const Mp4Track track = read_track(source, kind);
  std::uint64_t bytes = 0;
  for (const Mp4Sample& sample : track.samples) {
    fuzz::check(sample.offset <= source.size() && sample.size <= source.size() - sample.offset,
                "every sample lies inside the file");
    fuzz::check(sample.size > 0, "no sample is empty");
    bytes += sample.size;
  }
  fuzz::check(bytes <= source.size(), "the samples hold no more bytes than the file");
}

// The saved-file check and the tag reader refuse by saying so, never by throwing (but what the
// source throws).
void check_saved(mp4_fixtures::MemorySource& source, std::string_view bytes) {
  try {
    if (const std::optional<SavedMp4> saved = read_saved_mp4(source)) {
      fuzz::check(saved->picture.lines > 0, "a saved file has a picture");
    }
  } catch (const StorageError&) {
    fuzz::check(false, "the saved-file check reads only inside the file");
  }
  read_tags(bytes);
}

// Reading outside the source is a StorageError of the in-memory source: the reader must check
// sizes before it reads, so one is a finding here.
template <typename Read>
void expecting_format_errors(Read&& read) {
  try {
    read();
  } catch (const StorageError&) {
    fuzz::check(false, "the reader reads only inside the file");
  } catch (const MediaFormatError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(fuzz::as_text(data, size));
  mp4_fixtures::MemorySource source(bytes);
  fuzz::expecting_refusals([&] { check_children(bytes); });
  expecting_format_errors([&] { check_top_level(source); });
  expecting_format_errors([&] { check_track(source, TrackKind::kPicture); });
  expecting_format_errors([&] { check_track(source, TrackKind::kSound); });
  check_saved(source, bytes);
  return 0;
}
