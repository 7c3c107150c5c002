#pragma once

// What every audio backend (linux/, win32/) shares, so a machine without sound behaves the same
// on every system. Portable: no system call.

#include "base/wav.h"

namespace indir {

/// Stands in for playing `pcm` where the machine has no sound device: says so on stderr the first
/// time in the process, then waits for the sound's length. Throws CueError for a Pcm that
/// describes no sound.
void wait_without_sound(const Pcm& pcm);

}  // namespace indir
