// Audio output through ALSA. Each play() opens the default device, plays the
// sound to its end and closes it again, so nothing stays open between cues.
#include "os/linux/audio_alsa.h"

#include <memory>
#include <mutex>
#include <string>

#include "base/errors.h"
#include "os/audio_backend.h"

namespace indir {
namespace {

// ALSA prints its own (English, technical) errors on stderr; we report
// failures ourselves, so its messages are dropped.
void silent_alsa_errors(const char*, int, const char*, int, const char*, ...) {}

void install_silent_error_handler() {
  static std::once_flag once;
  std::call_once(once, [] { snd_lib_error_set_handler(silent_alsa_errors); });
}

/// The one place ALSA codes become messages: `step` says what failed.
CueError alsa_error(const std::string& step, int code) {
  return CueError("ses çalınamadı: " + step + " (ALSA hata kodu " + std::to_string(code) + ": " +
                  snd_strerror(code) + ")");
}

void check(int code, const std::string& step) {
  if (code < 0) throw alsa_error(step, code);
}

struct PcmCloser {
  void operator()(snd_pcm_t* pcm) const { snd_pcm_close(pcm); }
};
using PcmHandle = std::unique_ptr<snd_pcm_t, PcmCloser>;

struct HwParamsFree {
  void operator()(snd_pcm_hw_params_t* p) const { snd_pcm_hw_params_free(p); }
};

// Opens "default" for playback, or returns null when there is no device.
// The open is non-blocking so a busy device cannot hang us; writes then block.
PcmHandle open_default_device() {
  snd_pcm_t* raw = nullptr;
  if (snd_pcm_open(&raw, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) return nullptr;
  PcmHandle pcm(raw);
  check(snd_pcm_nonblock(pcm.get(), 0), "ses aygıtı bekleme kipine alınamadı");
  return pcm;
}

// Asks for the sound's own channels, format and rate, and lets ALSA convert
// them where the device is fixed to others: many desktops route "default"
// through a converter over a device that runs at 48000 Hz only. The rate stays
// exact, so a sound is never played faster or slower than it was made; only a
// device that can neither take nor convert it is an error.
void configure(snd_pcm_t* pcm, const Pcm& sound) {
  snd_pcm_hw_params_t* raw = nullptr;
  check(snd_pcm_hw_params_malloc(&raw), "bellek ayrılamadı");
  std::unique_ptr<snd_pcm_hw_params_t, HwParamsFree> params(raw);
  check(snd_pcm_hw_params_any(pcm, raw), "aygıt ayarları okunamadı");
  check(snd_pcm_hw_params_set_access(pcm, raw, SND_PCM_ACCESS_RW_INTERLEAVED),
        "aygıt iç içe örnekleri kabul etmedi");
  check(snd_pcm_hw_params_set_format(pcm, raw, alsa_format(sound.sample_width)),
        "aygıt " + std::to_string(sound.sample_width * 8) + " bitlik örnekleri kabul etmedi");
  check(snd_pcm_hw_params_set_channels(pcm, raw, static_cast<unsigned>(sound.channels)),
        "aygıt " + std::to_string(sound.channels) + " kanalı kabul etmedi");
  check(snd_pcm_hw_params_set_rate_resample(pcm, raw, 1), "yeniden örnekleme açılamadı");
  check(snd_pcm_hw_params_set_rate(pcm, raw, static_cast<unsigned>(sound.frame_rate), 0),
        "aygıt " + std::to_string(sound.frame_rate) + " Hz örnekleme hızını kabul etmedi");
  check(snd_pcm_hw_params(pcm, raw), "aygıt ayarlanamadı");
}

// Writes every frame, recovering from underruns, then waits for the end.
void write_all(snd_pcm_t* pcm, const Pcm& sound) {
  const std::size_t frame_size = static_cast<std::size_t>(sound.channels * sound.sample_width);
  const std::uint8_t* next = sound.bytes.data();
  snd_pcm_uframes_t left = sound.bytes.size() / frame_size;
  while (left > 0) {
    snd_pcm_sframes_t written = snd_pcm_writei(pcm, next, left);
    if (written < 0) {
      check(snd_pcm_recover(pcm, static_cast<int>(written), 1), "ses aygıtına yazılamadı");
      continue;
    }
    next += static_cast<std::size_t>(written) * frame_size;
    left -= static_cast<snd_pcm_uframes_t>(written);
  }
  check(snd_pcm_drain(pcm), "ses sonuna kadar çalınamadı");
}

class AlsaOutput : public AudioOutput {
 public:
  AlsaOutput() { install_silent_error_handler(); }

  void play(const Pcm& pcm) override {
    pcm_duration(pcm);  // refuses a Pcm that describes no sound before the device is opened
    PcmHandle device = open_default_device();
    if (!device) {
      wait_without_sound(pcm);
      return;
    }
    configure(device.get(), pcm);
    write_all(device.get(), pcm);
  }
};

}  // namespace

snd_pcm_format_t alsa_format(int sample_width) {
  // WAV keeps 8-bit samples unsigned and wider ones signed, all little-endian.
  static constexpr snd_pcm_format_t kByWidth[] = {SND_PCM_FORMAT_U8, SND_PCM_FORMAT_S16_LE,
                                                  SND_PCM_FORMAT_S24_3LE, SND_PCM_FORMAT_S32_LE};
  if (sample_width < 1 || sample_width > 4) {
    throw CueError("desteklenmeyen örnek genişliği: " + std::to_string(sample_width) + " bayt");
  }
  return kByWidth[sample_width - 1];
}

std::unique_ptr<AudioOutput> make_audio_output() { return std::make_unique<AlsaOutput>(); }

}  // namespace indir
