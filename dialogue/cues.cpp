#include "dialogue/cues.h"

#include <system_error>

#include "base/wav.h"

namespace indir {
namespace {

// The working directory's sound/ comes first, as it always has; an installed program started
// from elsewhere has its own copy. When neither has the file, the working directory's name is
// the one the error gives.
std::filesystem::path find_cue(const Ui& ui, const char* name) {
  const std::filesystem::path local = std::filesystem::path("sound") / name;
  std::error_code ignored;
  if (std::filesystem::exists(local, ignored) || ui.installed_cues.empty()) return local;
  const std::filesystem::path installed = ui.installed_cues / name;
  return std::filesystem::exists(installed, ignored) ? installed : local;
}

// The cue file is read anew at every play: nothing is kept between cues.
void play_cue(Ui& ui, const char* name) { ui.audio.play(read_wav(find_cue(ui, name))); }

}  // namespace

void play_welcome_sound(Ui& ui) { play_cue(ui, "start.wav"); }
void play_exit_sound(Ui& ui) { play_cue(ui, "exit.wav"); }
void play_error_sound(Ui& ui) { play_cue(ui, "error.wav"); }

void show_warning(Ui& ui, std::string_view message) {
  print_line(ui.console, message);
  play_error_sound(ui);
}

}  // namespace indir
