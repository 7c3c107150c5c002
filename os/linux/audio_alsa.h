#pragma once
// The pure parts of the ALSA audio output, kept apart so they can be tested
// without a sound device.

#include <alsa/asoundlib.h>

#include <chrono>

#include "os/audio.h"

namespace indir {

/// The little-endian ALSA sample format for a sample width of 1 to 4 bytes
/// (8-bit is unsigned, the others signed, as WAV stores them). Throws CueError otherwise.
snd_pcm_format_t alsa_format(int sample_width);

}  // namespace indir
