#pragma once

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
