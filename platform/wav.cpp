#include "platform/wav.h"

#include "platform/errors.h"

namespace indir {

Pcm parse_wav(std::span<const std::uint8_t>) { throw CueError("WAV okuyucu yazılmadı"); }
Pcm read_wav(const std::string& path) { throw CueError(path + ": WAV okuyucu yazılmadı"); }

}  // namespace indir
