/*
 * Sleeps for a sound's length in place of playing it.
 */
#include <atomic>
#include <thread>

#include "os/audio_backend.h"
#include "os/console.h"

namespace indir {

void wait_without_sound(const Pcm& pcm) {
  // Comes before the warning, so a Pcm refused here prints nothing.
  const auto duration = pcm_duration(pcm);
  static std::atomic<bool> warned{false};
  if (!warned.exchange(true)) {
    write_error("indir: ses aygıtı bulunamadı, sesler sessizce geçilecek.\n");
  }
  std::this_thread::sleep_for(duration);
}

}  // namespace indir
