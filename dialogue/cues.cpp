#include "dialogue/cues.h"

#include "base/wav.h"

namespace indir {
namespace {

// The cue file is read anew at every play: nothing is kept between cues.
void play_cue(Ui& ui, const char* path) { ui.audio.play(read_wav(path)); }

}  // namespace

void play_welcome_sound(Ui& ui) { play_cue(ui, "sound/start.wav"); }
void play_exit_sound(Ui& ui) { play_cue(ui, "sound/exit.wav"); }
void play_error_sound(Ui& ui) { play_cue(ui, "sound/error.wav"); }

void show_warning(Ui& ui, std::string_view message) {
  print_line(ui.console, message);
  play_error_sound(ui);
}

}  // namespace indir
