#include "platform/audio.h"

namespace indir {
namespace {
class SilentOutput : public AudioOutput {
 public:
  void play(const Pcm&) override {}
};
}  // namespace

std::unique_ptr<AudioOutput> make_audio_output() { return std::make_unique<SilentOutput>(); }

}  // namespace indir
