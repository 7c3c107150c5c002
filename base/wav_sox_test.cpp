// Needs sox, so it runs where sox does (not in the Windows build).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/wav.h"
#include "tests/support/temp_folder.h"

namespace indir {
namespace {

using Bytes = std::vector<std::uint8_t>;

class ReadWavFromSox : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return (folder_ / name).string(); }

  static Bytes slurp(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  TempFolder folder_{"indir-wav"};
};

// Files written by an independent encoder, compared with that encoder's own
// raw output. The format tag is checked too, so each case really covers the
// plain or the extensible layout it claims to.
TEST_F(ReadWavFromSox, MatchesSoxForEveryEncoding) {
  ASSERT_EQ(std::system("sox --version >/dev/null 2>&1"), 0)
      << "sox is needed to build the test files (apt-get install sox)";
  struct {
    const char* sox_options;
    int channels;
    int width;
    int rate;
    bool extensible;
  } cases[] = {
      {"-e unsigned -b 8 -c 1 -r 8000", 1, 1, 8000, false},
      {"-e unsigned -b 8 -c 2 -r 11025", 2, 1, 11025, false},
      {"-e signed -b 16 -c 1 -r 22050", 1, 2, 22050, false},
      {"-e signed -b 16 -c 2 -r 44100", 2, 2, 44100, false},
      {"-e signed -b 24 -c 1 -r 48000 -t wavpcm", 1, 3, 48000, false},
      {"-e signed -b 24 -c 2 -r 48000", 2, 3, 48000, true},
      {"-e signed -b 32 -c 1 -r 8000", 1, 4, 8000, true},
      {"-e signed -b 32 -c 2 -r 16000 -t wavpcm", 2, 4, 16000, false},
      {"-e signed -b 16 -c 3 -r 8000", 3, 2, 8000, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sox_options);
    const std::string wav = path("f" + std::to_string(n) + ".wav");
    const std::string raw = path("f" + std::to_string(n++) + ".raw");
    const std::string make = "sox -V1 -n " + std::string(c.sox_options) + " " + wav +
                             " synth 0.05 sine 300-900 && sox -V1 " + wav + " -t raw " + raw;
    ASSERT_EQ(std::system(make.c_str()), 0) << make;
    const Bytes file = slurp(wav);
    ASSERT_GE(file.size(), 22u);
    EXPECT_EQ(file[20] == 0xFE && file[21] == 0xFF, c.extensible);

    const Pcm pcm = read_wav(wav);
    EXPECT_EQ(pcm.channels, c.channels);
    EXPECT_EQ(pcm.sample_width, c.width);
    EXPECT_EQ(pcm.frame_rate, c.rate);
    EXPECT_FALSE(pcm.bytes.empty());
    EXPECT_TRUE(pcm.bytes == slurp(raw)) << "PCM bytes differ from sox's raw output";
  }
}

}  // namespace
}  // namespace indir
