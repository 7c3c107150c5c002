/*
 * Runs the conversation as a loop: run_program takes one pair of answers from get_user_input,
 * hands it to the downloader and starts over. An empty optional is the only normal way out, while
 * exceptions from the cues or the console pass straight through. No answer is carried from one
 * cycle to the next.
 */
#include "dialogue/dialogue.h"

#include "dialogue/url_check.h"
#include "download/download.h"

namespace indir {
namespace {

constexpr std::string_view kAddressPrompt =
    "Çabuk indirmek istediğin zıkkımın (video ya da oynatma listesi) URL'sini gir ve hızlıca "
    "indirip buradan git: ";
constexpr std::string_view kFolderPrompt =
    "İndirilen medyanın kaydedileceği klasörü girin (Varsayılan: ./): ";
constexpr std::string_view kFarewell =
    "Sömürdün be sömürdün Google'ı! Nedir şu YouTube vidyolarının çektiği senden? Neyse ki hard "
    "diskin dolunca sorun kalmaz\U0001F61B!";
constexpr std::string_view kDefaultFolder = "./";

std::string ask(Console& console, std::string_view prompt) {
  console.write(prompt);
  return console.read_line();
}

// Compares the whole answer, so "q " or "quit" goes on to the address check.
bool is_quit_command(const std::string& line) { return line == "q" || line == "Q"; }

}  // namespace

std::optional<UserInput> get_user_input(Ui& ui) {
  play_welcome_sound(ui);
  UserInput input;
  for (;;) {
    input.media_url = ask(ui.console, kAddressPrompt);
    if (is_quit_command(input.media_url)) {
      play_exit_sound(ui);
      print_line(ui.console, kFarewell);
      return std::nullopt;
    }
    // A refusal has already shown its warning, so the loop only asks again.
    if (is_valid_youtube_url(ui, input.media_url)) break;
  }
  input.download_folder = ask(ui.console, kFolderPrompt);
  // "q" is an ordinary folder name here.
  if (input.download_folder.empty()) input.download_folder = kDefaultFolder;
  return input;
}

int run_program(Ui& ui, Downloader& downloader) {
  DownloadUi download_ui{ui.console,
                         [&ui](std::string_view message) { show_warning(ui, message); }};
  while (std::optional<UserInput> input = get_user_input(ui)) {
    downloader.download_media(download_ui, input->media_url, input->download_folder);
  }
  return 0;
}

}  // namespace indir
