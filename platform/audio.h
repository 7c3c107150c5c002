#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace indir {

/// Interleaved integer PCM as a WAV file holds it.
struct Pcm {
  std::vector<std::uint8_t> bytes;
  int channels = 0;
  int sample_width = 0;  ///< bytes per sample: 1, 2, 3 or 4
  int frame_rate = 0;    ///< frames per second
};

/// Plays sound on the machine's audio output.
class AudioOutput {
 public:
  virtual ~AudioOutput() = default;

  /// Plays `pcm` exactly as given and returns once the sound has ended.
  /// Throws CueError when the sound cannot be played.
  virtual void play(const Pcm& pcm) = 0;
};

/// The default audio device. Where the machine has none, the output plays
/// nothing, waits for the sound's length instead, and says so once on stderr.
std::unique_ptr<AudioOutput> make_audio_output();

}  // namespace indir
