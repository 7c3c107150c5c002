/*
 * Checks the waveOut output without needing a sound device. A table of small silent sounds goes
 * through wave_format, which is compared field by field on both the plain and the extensible
 * branch. The output itself is then driven through play() where no device opens, with its elapsed
 * time and stderr text captured.
 */
#include "os/win32/audio_waveout.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "base/errors.h"
#include "os/audio.h"

namespace indir {
namespace {

// Zero-filled and unchecked, so tests can also build a Pcm that describes no sound.
Pcm silence(std::size_t bytes, int channels, int width, int rate) {
  return Pcm{std::vector<std::uint8_t>(bytes), channels, width, rate};
}

TEST(WaveOutFormat, DescribesTheSoundAsItIs) {
  struct {
    const char* name;
    Pcm pcm;
    WORD tag;
    WORD block;
    // Rate times block: 22050 frames of 3 channels by 2 bytes give 22050 * 6 = 132300.
    DWORD bytes_per_second;
  } cases[] = {
      {"8-bit mono", silence(8, 1, 1, 8000), WAVE_FORMAT_PCM, 1, 8000},
      {"16-bit stereo", silence(8, 2, 2, 44100), WAVE_FORMAT_PCM, 4, 176400},
      {"24-bit mono", silence(6, 1, 3, 48000), WAVE_FORMAT_EXTENSIBLE, 3, 144000},
      {"16-bit, three channels", silence(6, 3, 2, 22050), WAVE_FORMAT_EXTENSIBLE, 6, 132300},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const WAVEFORMATEXTENSIBLE format = wave_format(c.pcm);
    EXPECT_EQ(format.Format.wFormatTag, c.tag);
    EXPECT_EQ(format.Format.nChannels, c.pcm.channels);
    EXPECT_EQ(format.Format.nSamplesPerSec, static_cast<DWORD>(c.pcm.frame_rate));
    EXPECT_EQ(format.Format.wBitsPerSample, c.pcm.sample_width * 8);
    EXPECT_EQ(format.Format.nBlockAlign, c.block);
    EXPECT_EQ(format.Format.nAvgBytesPerSec, c.bytes_per_second);
    if (c.tag == WAVE_FORMAT_EXTENSIBLE) {
      // The bytes that follow the 18-byte WAVEFORMATEX in the 40-byte extensible struct.
      EXPECT_EQ(format.Format.cbSize, 22);
      EXPECT_EQ(format.Samples.wValidBitsPerSample, c.pcm.sample_width * 8);
      EXPECT_EQ(format.SubFormat.Data1, 1u) << "integer PCM";
    }
  }
  EXPECT_THROW(wave_format(silence(4, 0, 2, 8000)), CueError);
}

// The tests run with wine's sound driver turned off (cmake/wine_run.sh): the device is missing,
// and the output must then take the sound's time, say so once, and not fail.
TEST(WaveOutOutput, WithoutADeviceWaitsTheSoundsLengthAndSaysSoOnce) {
  auto audio = make_audio_output();
  // Integer division gives 5512 bytes, 2756 frames or about 249.98 ms, so two plays fall just
  // short of 500 ms.
  const Pcm quarter_second = silence(2 * 11025 / 4, 1, 2, 11025);
  testing::internal::CaptureStderr();
  const auto start = std::chrono::steady_clock::now();
  audio->play(quarter_second);
  audio->play(quarter_second);
  const auto took = std::chrono::steady_clock::now() - start;
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_GE(took, std::chrono::milliseconds(490));
  EXPECT_LT(took, std::chrono::seconds(3));
  EXPECT_EQ(said, "indir: ses aygıtı bulunamadı, sesler sessizce geçilecek.\n");
  // Thrown even with no device, because play() works out the duration before it opens one.
  EXPECT_THROW(audio->play(silence(4, 1, 0, 8000)), CueError);
}

}  // namespace
}  // namespace indir
