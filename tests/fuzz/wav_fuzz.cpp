// The WAV reader over any bytes: a sound cue file could be damaged or replaced.

#include <optional>
#include <span>

#include "base/wav.h"
#include "tests/fuzz/fuzz_support.h"

using namespace indir;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::optional<Pcm> pcm;
  fuzz::expecting_refusals([&] { pcm = parse_wav(std::span<const std::uint8_t>(data, size)); });
  if (!pcm) return 0;
  fuzz::check(pcm->channels > 0, "channels");
  fuzz::check(pcm->sample_width >= 1 && pcm->sample_width <= 4, "sample width");
  fuzz::check(pcm->frame_rate > 0, "frame rate");
  fuzz::check(pcm->bytes.size() <= size, "no more samples than bytes read");
  fuzz::check(pcm->bytes.size() % (pcm->channels * pcm->sample_width) == 0, "whole frames only");
  // What the reader accepts must describe sound: a CueError here escapes as a finding.
  (void)pcm_duration(*pcm);
  return 0;
}
