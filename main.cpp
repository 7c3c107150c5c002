// indir: asks for a video or playlist address and saves it as MP4.
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <random>
#include <string>

#include "base/errors.h"
#include "dialogue/dialogue.h"
#include "fetch/media_fetch.h"
#include "os/console.h"
#include "os/http.h"
#include "os/interrupt.h"
#include "os/system.h"
#include "os/system_error.h"
#include "site/site_client.h"

namespace {

// The site client's waits, clock and randomness: the real ones.
indir::SiteHooks system_hooks() {
  indir::SiteHooks hooks;
  // A stop asked for while a video is saved ends a wait between the site's retries too.
  hooks.sleep = &indir::sleep_unless_stopped;
  hooks.now = [] {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    return static_cast<std::int64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
  };
  hooks.jitter = [engine = std::minstd_rand(std::random_device{}())]() mutable {
    return std::uniform_real_distribution<double>(0.0, 1.0)(engine);
  };
  return hooks;
}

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
    const indir::SiteSettings& settings = indir::site_settings();
    // What one request learns of the network, every other request of the run knows.
    auto policy = std::make_shared<indir::RetryPolicy>();
    auto fetcher = indir::make_media_fetcher(
        [&settings](std::string_view url) { return indir::is_media_address(url, settings); },
        policy);
    indir::SiteClient client(*http, system_hooks(), settings, ahead_http.get(), policy);
    indir::Ui ui{*console, *audio, installed_cues()};
    return indir::run_program(ui, client, *fetcher);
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
