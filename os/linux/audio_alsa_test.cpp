#include "os/linux/audio_alsa.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "base/errors.h"
#include "tests/support/temp_folder.h"

namespace indir {
namespace {

// WAV's sample layouts, written out: packed little-endian samples of the whole width, unsigned at
// 8 bits and signed above.
TEST(AlsaOutput, FormatIsTheWavLayoutOfTheSampleWidth) {
  struct {
    int width;
    int bits;
    bool is_signed;
  } cases[] = {{1, 8, false}, {2, 16, true}, {3, 24, true}, {4, 32, true}};
  for (const auto& c : cases) {
    const snd_pcm_format_t format = alsa_format(c.width);
    EXPECT_EQ(snd_pcm_format_width(format), c.bits) << "width " << c.width;
    EXPECT_EQ(snd_pcm_format_physical_width(format), c.bits) << "width " << c.width;
    EXPECT_EQ(snd_pcm_format_signed(format), c.is_signed ? 1 : 0) << "width " << c.width;
    if (c.width > 1) {
      EXPECT_EQ(snd_pcm_format_little_endian(format), 1) << "width " << c.width;
    }
  }
  for (int width : {0, 5, -1}) EXPECT_THROW(alsa_format(width), CueError) << "width " << width;
}

/// For its lifetime, makes ALSA's "default" what many desktops have: a converter over a device
/// fixed at 48000 Hz, 16-bit stereo. The device is a file, so no sound card is needed and the
/// test sees what was played. ALSA reads ~/.asoundrc once per process, hence the reload.
class FixedRateDefault {
 public:
  static constexpr int kRate = 48000;
  static constexpr int kFrameBytes = 4;

  FixedRateDefault() {
    if (const char* home = std::getenv("HOME")) old_home_ = home;
    const std::string device =
        "{ type file; slave.pcm \"null\"; file \"" + played_.string() + "\"; format \"raw\" }";
    std::ofstream(home_ / ".asoundrc")
        << "pcm.!default {\n  type plug\n  slave {\n    pcm " << device << "\n    rate " << kRate
        << "\n    format S16_LE\n    channels 2\n  }\n}\n";
    setenv("HOME", home_.path().c_str(), 1);
    snd_config_update_free_global();
  }

  ~FixedRateDefault() {
    if (old_home_) {
      setenv("HOME", old_home_->c_str(), 1);
    } else {
      unsetenv("HOME");
    }
    snd_config_update_free_global();
  }

  /// Frames the device received; -1 when nothing was opened.
  long long played_frames() const {
    std::error_code error;
    const auto size = std::filesystem::file_size(played_, error);
    return error ? -1 : static_cast<long long>(size) / kFrameBytes;
  }

 private:
  TempFolder home_{"indir-alsa"};
  std::filesystem::path played_ = home_ / "played.raw";
  std::optional<std::string> old_home_;
};

TEST(AlsaOutput, PlaysThroughADefaultThatConvertsToAFixedRate) {
  struct {
    int rate;
    int width;
    int channels;
  } cases[] = {{22050, 2, 1}, {22050, 1, 2}, {44100, 3, 1}, {48000, 2, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.rate << " Hz, " << c.width << " bytes, " << c.channels << " channels");
    FixedRateDefault device;
    const int frames = c.rate / 4;
    Pcm sound{std::vector<std::uint8_t>(static_cast<std::size_t>(frames * c.width * c.channels)),
              c.channels, c.width, c.rate};
    EXPECT_NO_THROW(make_audio_output()->play(sound));
    // A quarter of a second at the device's rate: a sound at the device's own rate is not
    // resampled, so not a frame is added there.
    const long long expected = FixedRateDefault::kRate / 4;
    const long long allowed = c.rate == FixedRateDefault::kRate ? 0 : expected / 100;
    EXPECT_LE(std::llabs(device.played_frames() - expected), allowed)
        << "played " << device.played_frames() << " frames, expected " << expected;
  }
}

}  // namespace
}  // namespace indir
