#pragma once

#include <optional>
#include <string>

#include "dialogue/cues.h"
#include "download/download.h"

namespace indir {

/// One cycle's answers: an accepted address and the folder to save into.
struct UserInput {
  std::string media_url;
  std::string download_folder;
};

/// Greets, then asks until an address is accepted, then asks for the folder.
/// Returns nothing after the quit command (exit cue and farewell line done).
std::optional<UserInput> get_user_input(Ui& ui);

/// Runs cycles until the quit command, each handing its address and folder to `downloader`, and
/// returns the exit status, 0. Throws on failures outside the download (a cue, the end of input).
int run_program(Ui& ui, Downloader& downloader);

}  // namespace indir
