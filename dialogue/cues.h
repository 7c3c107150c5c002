#pragma once

#include <filesystem>
#include <string_view>

#include "os/audio.h"
#include "os/console.h"

namespace indir {

/// What the dialogue talks through: the console, the sound output, and the folder of the cues
/// installed with the program (empty when there is none).
struct Ui {
  Console& console;
  AudioOutput& audio;
  std::filesystem::path installed_cues;
};

/// Each plays its cue, read anew, to its end: from sound/ under the working directory, or from
/// ui.installed_cues when the working directory has no such file. Throws CueError when the file
/// is in neither or cannot be read or played.
void play_welcome_sound(Ui& ui);
void play_exit_sound(Ui& ui);
void play_error_sound(Ui& ui);

/// Prints `message` as one line, then plays the error cue.
void show_warning(Ui& ui, std::string_view message);

}  // namespace indir
