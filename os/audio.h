#pragma once

// The machine's sound output, for the three short cues. play() blocks until the sound has ended,
// so a prompt never overtakes its cue. Used from the program's one thread. A machine without a
// sound device is no failure: the output waits the sound's length instead. Only a sound it cannot
// describe throws. Backends: linux/audio_alsa.cpp, win32/audio_waveout.cpp.

#include <memory>

#include "base/wav.h"

namespace indir {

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
