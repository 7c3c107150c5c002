// Audio output through waveOut, which every Windows has. Each play() opens the default device,
// plays the sound to its end and closes it again, so nothing stays open between cues.
#include "os/win32/audio_waveout.h"

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "base/errors.h"
#include "os/audio.h"
#include "os/audio_backend.h"

namespace indir {
namespace {

// KSDATAFORMAT_SUBTYPE_PCM, spelled out so no GUID library is needed.
constexpr GUID kPcmSubformat = {
    0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};

void check(MMRESULT result, const std::string& step) {
  if (result != MMSYSERR_NOERROR) {
    throw CueError("ses çalınamadı: " + step + " (waveOut hata kodu " + std::to_string(result) +
                   ")");
  }
}

struct DeviceCloser {
  void operator()(HWAVEOUT device) const {
    waveOutReset(device);
    waveOutClose(device);
  }
};
using Device = std::unique_ptr<std::remove_pointer_t<HWAVEOUT>, DeviceCloser>;

/// Bytes the device has played so far.
DWORD played_bytes(HWAVEOUT device) {
  MMTIME time{};
  time.wType = TIME_BYTES;
  if (waveOutGetPosition(device, &time, sizeof time) != MMSYSERR_NOERROR) return 0;
  return time.wType == TIME_BYTES ? time.u.cb : 0;
}

// The buffer's done flag only says the driver has taken the data, not that it has been heard:
// wait the sound's length, then until the device's position has reached the end (bounded, for a
// device that stops counting).
void wait_until_played(HWAVEOUT device, DWORD bytes, std::chrono::microseconds duration) {
  const auto deadline = std::chrono::steady_clock::now() + duration + std::chrono::seconds(1);
  std::this_thread::sleep_for(duration);
  while (played_bytes(device) < bytes && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

class WaveOutOutput : public AudioOutput {
 public:
  void play(const Pcm& pcm) override {
    const std::chrono::microseconds duration = pcm_duration(pcm);
    WAVEFORMATEXTENSIBLE format = wave_format(pcm);
    HWAVEOUT raw = nullptr;
    // Anything but success means there is no device to play on, which is no failure.
    if (waveOutOpen(&raw, WAVE_MAPPER, &format.Format, 0, 0, CALLBACK_NULL) != MMSYSERR_NOERROR) {
      wait_without_sound(pcm);
      return;
    }
    Device device(raw);
    const DWORD bytes = format.Format.nBlockAlign *
                        static_cast<DWORD>(pcm.bytes.size() / format.Format.nBlockAlign);
    WAVEHDR header{};
    header.lpData = reinterpret_cast<LPSTR>(const_cast<std::uint8_t*>(pcm.bytes.data()));
    header.dwBufferLength = bytes;
    check(waveOutPrepareHeader(raw, &header, sizeof header), "ses arabelleği hazırlanamadı");
    const MMRESULT written = waveOutWrite(raw, &header, sizeof header);
    if (written == MMSYSERR_NOERROR) wait_until_played(raw, bytes, duration);
    waveOutReset(raw);
    waveOutUnprepareHeader(raw, &header, sizeof header);
    check(written, "ses aygıtına yazılamadı");
  }
};

}  // namespace

WAVEFORMATEXTENSIBLE wave_format(const Pcm& pcm) {
  pcm_duration(pcm);  // refuses a Pcm that describes no sound
  WAVEFORMATEXTENSIBLE format{};
  WAVEFORMATEX& plain = format.Format;
  plain.nChannels = static_cast<WORD>(pcm.channels);
  plain.nSamplesPerSec = static_cast<DWORD>(pcm.frame_rate);
  plain.wBitsPerSample = static_cast<WORD>(pcm.sample_width * 8);
  plain.nBlockAlign = static_cast<WORD>(pcm.channels * pcm.sample_width);
  plain.nAvgBytesPerSec = plain.nSamplesPerSec * plain.nBlockAlign;
  if (pcm.sample_width <= 2 && pcm.channels <= 2) {
    plain.wFormatTag = WAVE_FORMAT_PCM;
    return format;
  }
  plain.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  plain.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
  format.Samples.wValidBitsPerSample = plain.wBitsPerSample;
  format.dwChannelMask = 0;  // no speaker positions: channels in order
  format.SubFormat = kPcmSubformat;
  return format;
}

std::unique_ptr<AudioOutput> make_audio_output() { return std::make_unique<WaveOutOutput>(); }

}  // namespace indir
