#pragma once

// The pure part of the waveOut audio output, kept apart so it can be tested without a device.

#include <windows.h>
// After windows.h, which they need.
#include <mmreg.h>
#include <mmsystem.h>

#include "base/wav.h"

namespace indir {

/// The format that plays `pcm` as it is: the plain PCM layout for 8- and 16-bit mono or stereo,
/// the extensible one (which Windows asks for) for wider samples or more channels. Throws
/// CueError when the Pcm describes no sound.
WAVEFORMATEXTENSIBLE wave_format(const Pcm& pcm);

}  // namespace indir
