#include "os/linux/audio_alsa.h"

#include <gtest/gtest.h>

#include "base/errors.h"

namespace indir {
namespace {

Pcm silence(std::size_t bytes, int channels, int width, int rate) {
  return Pcm{std::vector<std::uint8_t>(bytes), channels, width, rate};
}

TEST(AlsaOutput, DurationCountsWholeFramesAtTheRate) {
  struct {
    Pcm pcm;
    std::int64_t expected_us;
  } cases[] = {
      {silence(88200, 1, 2, 44100), 1'000'000},  // 16-bit mono, one second
      {silence(88200, 2, 2, 22050), 1'000'000},  // 16-bit stereo: frames are 4 bytes
      {silence(9, 3, 3, 8000), 125},             // one 24-bit frame of three channels
      {silence(7, 2, 2, 8000), 125},             // the partial second frame does not count
      {silence(0, 1, 1, 8000), 0},
      {silence(4, 1, 1, 3), 1'333'333},  // rounds down
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pcm_duration(c.pcm).count(), c.expected_us)
        << c.pcm.bytes.size() << " bytes, " << c.pcm.channels << " ch, " << c.pcm.sample_width
        << " B, " << c.pcm.frame_rate << " Hz";
  }
}

TEST(AlsaOutput, DurationRefusesPcmThatDescribesNoSound) {
  const Pcm cases[] = {silence(4, 0, 2, 8000), silence(4, 1, 2, 0), silence(4, 1, 0, 8000),
                       silence(4, 1, 5, 8000)};
  for (const Pcm& pcm : cases) {
    EXPECT_THROW(pcm_duration(pcm), CueError)
        << pcm.channels << " ch, " << pcm.sample_width << " B, " << pcm.frame_rate << " Hz";
  }
}

TEST(AlsaOutput, FormatFollowsSampleWidth) {
  struct {
    int width;
    snd_pcm_format_t expected;
  } cases[] = {
      {1, SND_PCM_FORMAT_U8},
      {2, SND_PCM_FORMAT_S16_LE},
      {3, SND_PCM_FORMAT_S24_3LE},
      {4, SND_PCM_FORMAT_S32_LE},
  };
  for (const auto& c : cases) EXPECT_EQ(alsa_format(c.width), c.expected) << "width " << c.width;
  for (int width : {0, 5, -1}) EXPECT_THROW(alsa_format(width), CueError) << "width " << width;
}

}  // namespace
}  // namespace indir
