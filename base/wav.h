#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace indir {

/// Interleaved integer PCM as a WAV file holds it.
struct Pcm {
  std::vector<std::uint8_t> bytes;
  int channels = 0;
  int sample_width = 0;  ///< bytes per sample: 1, 2, 3 or 4
  int frame_rate = 0;    ///< frames per second
};

/// How long `pcm` lasts at its frame rate, counting whole frames only.
/// Throws CueError when the Pcm's channels, width or rate cannot describe sound.
std::chrono::microseconds pcm_duration(const Pcm& pcm);

/// Decodes a RIFF/WAVE file held in memory: integer PCM of 8, 16, 24 or 32
/// bits, plain or WAVE_FORMAT_EXTENSIBLE with a PCM subformat. Throws CueError
/// saying why when the data is not such a file.
Pcm parse_wav(std::span<const std::uint8_t> data);

/// Reads and decodes the WAV file at `path`. Throws CueError naming the file (in UTF-8)
/// and the reason when it is missing, unreadable or not a WAV it takes.
Pcm read_wav(const std::filesystem::path& path);

}  // namespace indir
