#include "os/linux/audio_alsa.h"

#include <gtest/gtest.h>

#include "base/errors.h"

namespace indir {
namespace {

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
