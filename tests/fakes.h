#pragma once
// Fakes of the platform services, shared by the unit tests.

#include <deque>
#include <string>
#include <vector>

#include "dialogue/cues.h"
#include "platform/audio.h"
#include "platform/console.h"
#include "platform/errors.h"

namespace indir::testing {

/// One event the user would notice, in order: text written, or a cue played.
/// Console text is recorded as "out:<text>", cues as "cue:<frames>".
using Transcript = std::vector<std::string>;

/// A console with queued answers that records what is written.
class ScriptedConsole : public Console {
 public:
  explicit ScriptedConsole(Transcript& transcript) : transcript_(transcript) {}

  void answer(std::string line) { answers_.push_back(std::move(line)); }

  void write(std::string_view text) override {
    output_ += text;
    transcript_.push_back("out:" + std::string(text));
  }

  std::string read_line() override {
    if (answers_.empty()) throw InputClosed("girdi bitti");
    std::string line = answers_.front();
    answers_.pop_front();
    return line;
  }

  const std::string& output() const { return output_; }

 private:
  Transcript& transcript_;
  std::deque<std::string> answers_;
  std::string output_;
};

/// An audio output that records each sound it is asked to play.
class RecordingAudio : public AudioOutput {
 public:
  explicit RecordingAudio(Transcript& transcript) : transcript_(transcript) {}

  void play(const Pcm& pcm) override {
    played.push_back(pcm);
    transcript_.push_back("cue:" + std::to_string(pcm.bytes.size()));
  }

  std::vector<Pcm> played;

 private:
  Transcript& transcript_;
};

/// A console and an audio output that share one transcript.
struct FakeUi {
  Transcript transcript;
  ScriptedConsole console{transcript};
  RecordingAudio audio{transcript};
  Ui ui{console, audio};
};

}  // namespace indir::testing
