// indir: asks for a video or playlist address and saves it as MP4.
#include <exception>
#include <filesystem>
#include <string>

#include "base/errors.h"
#include "dialogue/dialogue.h"
#include "download/download.h"
#include "fetch/media_fetch.h"
#include "os/console.h"
#include "os/http.h"
#include "os/system.h"
#include "os/system_error.h"
#include "site/site_client.h"

namespace {

// The cues installed with the program; none when the system cannot say where it lives, which
// leaves the working directory's as the only ones, as before.
std::filesystem::path installed_cues() {
  try {
    return indir::installed_data_folder(indir::program_folder()) / "sound";
  } catch (const indir::StorageError&) {
    return {};
  }
}

}  // namespace

int main() {
  try {
    auto console = indir::make_console();
    auto audio = indir::make_audio_output();
    auto http = indir::make_http();
    auto ahead_http = indir::make_http();  // a playlist's next player call, on its own thread
    auto clock = indir::make_system_clock();
    const indir::SiteSettings& settings = indir::site_settings();
    // What one request learns of the network, every other request of the run knows.
    auto network = std::make_shared<indir::NetworkMemory>();
    auto fetcher = indir::make_media_fetcher(
        [&settings](std::string_view url) { return indir::is_media_address(url, settings); },
        *clock, network);
    indir::SiteClient client(*http, *clock, settings, ahead_http.get(), network);
    indir::Downloader downloader(client, *fetcher);
    indir::Ui ui{*console, *audio, installed_cues()};
    return indir::run_program(ui, downloader);
  } catch (const indir::Interrupted& e) {
    // The download said so and kept what arrived; the status tells the shell why we ended.
    return e.exit_status();
  } catch (const indir::InputClosed&) {
    indir::write_error("\nindir: girdi kapandı, çıkıyorum.\n");
  } catch (const std::filesystem::filesystem_error& e) {
    indir::write_error(std::string("indir: ") + indir::storage_error(e).what() + "\n");
  } catch (const std::exception& e) {
    indir::write_error(std::string("indir: ") + e.what() + "\n");
  }
  return 1;
}
