#pragma once
// Fakes of the platform services, shared by the unit tests.

#include <cstdint>
#include <deque>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/errors.h"
#include "dialogue/cues.h"
#include "download/download.h"
#include "os/audio.h"
#include "os/console.h"
#include "site/video_client.h"
#include "tests/support/temp_folder.h"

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
  /// The same console and cues as a download sees them.
  DownloadUi download_ui{console, [this](std::string_view message) { show_warning(ui, message); }};
};

/// A video the scripted client serves.
struct FakeVideo {
  std::string title;
  std::vector<StreamInfo> streams;
};

/// A client that serves scripted videos and records each open and download
/// in the transcript as "open_video:<url>", "open_playlist:<url>",
/// "download:<title>:<resolution>:<folder>". An empty `open_error` lets opens
/// succeed; otherwise they throw SiteError with it.
class ScriptedClient : public VideoClient {
 public:
  explicit ScriptedClient(Transcript& transcript) : transcript_(transcript) {}

  std::string playlist_title;
  std::vector<FakeVideo> videos;  ///< the playlist's videos, or the single video
  std::string open_error;

  std::unique_ptr<Playlist> open_playlist(const std::string& url) override {
    transcript_.push_back("open_playlist:" + url);
    if (!open_error.empty()) throw SiteError(open_error);
    return std::make_unique<ListImpl>(*this);
  }

  std::unique_ptr<Video> open_video(const std::string& url) override {
    transcript_.push_back("open_video:" + url);
    if (!open_error.empty()) throw SiteError(open_error);
    if (videos.empty()) throw SiteError("video yok");
    return std::make_unique<VideoImpl>(*this, videos.front());
  }

 private:
  class VideoImpl : public Video {
   public:
    VideoImpl(ScriptedClient& client, FakeVideo video)
        : client_(client), video_(std::move(video)) {}
    std::string title() override { return video_.title; }
    std::vector<StreamInfo> streams() override { return video_.streams; }
    void download(const StreamInfo& stream, const std::string& folder) override {
      client_.transcript_.push_back("download:" + video_.title + ":" + stream.resolution + ":" +
                                    folder);
    }

   private:
    ScriptedClient& client_;
    FakeVideo video_;
  };

  class ListImpl : public Playlist {
   public:
    explicit ListImpl(ScriptedClient& client) : client_(client) {}
    std::string title() override { return client_.playlist_title; }
    std::unique_ptr<Video> next_video() override {
      if (next_ >= client_.videos.size()) return nullptr;
      return std::make_unique<VideoImpl>(client_, client_.videos[next_++]);
    }

   private:
    ScriptedClient& client_;
    std::size_t next_ = 0;
  };

  Transcript& transcript_;
};

/// A 16-bit mono WAV of `frames` silent frames at 8 kHz.
inline std::string tiny_wav(std::uint32_t frames) {
  auto u32 = [](std::uint32_t v) {
    return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 24)};
  };
  const std::uint32_t data_size = frames * 2;
  std::string wav = "RIFF" + u32(36 + data_size) + "WAVEfmt " + u32(16);
  wav += std::string("\x01\x00\x01\x00", 4) + u32(8000) + u32(16000) +
         std::string("\x02\x00\x10\x00", 4);
  return wav + "data" + u32(data_size) + std::string(data_size, '\0');
}

/// Frames of the cue files that CueFolder writes, so a transcript tells them apart.
constexpr std::uint32_t kStartFrames = 10, kExitFrames = 20, kErrorFrames = 30;
inline const std::string kWelcomeCue = "cue:" + std::to_string(kStartFrames * 2);
inline const std::string kExitCue = "cue:" + std::to_string(kExitFrames * 2);
inline const std::string kErrorCue = "cue:" + std::to_string(kErrorFrames * 2);

/// Runs the test in a fresh working folder that holds sound/ with three tiny
/// cues, and goes back to the old folder afterwards.
class CueFolder {
 public:
  CueFolder() : old_(std::filesystem::current_path()) {
    const std::filesystem::path& dir_ = folder_.path();
    std::filesystem::create_directories(dir_ / "sound");
    write(dir_ / "sound/start.wav", tiny_wav(kStartFrames));
    write(dir_ / "sound/exit.wav", tiny_wav(kExitFrames));
    write(dir_ / "sound/error.wav", tiny_wav(kErrorFrames));
    std::filesystem::current_path(dir_);
  }
  ~CueFolder() { std::filesystem::current_path(old_); }
  CueFolder(const CueFolder&) = delete;
  CueFolder& operator=(const CueFolder&) = delete;

  const std::filesystem::path& path() const { return folder_.path(); }

 private:
  static void write(const std::filesystem::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary) << bytes;
  }
  std::filesystem::path old_;
  TempFolder folder_{"indir-cues"};
};

}  // namespace indir::testing
