#pragma once

#include <string_view>

#include "os/audio.h"
#include "os/console.h"

namespace indir {

/// What the dialogue talks through: the console and the sound output.
struct Ui {
  Console& console;
  AudioOutput& audio;
};

/// Each plays its cue from sound/ under the working directory, read anew, to
/// its end. Throws CueError when the file cannot be read or played.
void play_welcome_sound(Ui& ui);
void play_exit_sound(Ui& ui);
void play_error_sound(Ui& ui);

/// Prints `message` as one line, then plays the error cue.
void show_warning(Ui& ui, std::string_view message);

}  // namespace indir
