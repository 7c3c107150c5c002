// indir: asks for a video or playlist address and saves it as MP4.
#include <cstdio>
#include <exception>

#include "base/errors.h"
#include "dialogue/dialogue.h"

int main() {
  try {
    auto console = indir::make_console();
    auto audio = indir::make_audio_output();
    auto client = indir::make_video_client();
    indir::Ui ui{*console, *audio};
    return indir::run_program(ui, *client);
  } catch (const indir::InputClosed&) {
    std::fputs("\nindir: girdi kapandı, çıkıyorum.\n", stderr);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "indir: %s\n", e.what());
  }
  return 1;
}
