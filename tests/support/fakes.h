#pragma once
// Fakes of the platform services, shared by the unit tests.

#include <cstdint>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.h"
#include "base/utf8.h"
#include "dialogue/cues.h"
#include "download/download.h"
#include "download/file_names.h"
#include "fetch/companion_files.h"
#include "fetch/media_fetch.h"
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

  void write(std::string_view text) override { transcript_.push_back("out:" + std::string(text)); }

  std::string read_line() override {
    if (answers_.empty()) throw InputClosed("girdi bitti");
    std::string line = answers_.front();
    answers_.pop_front();
    return line;
  }

 private:
  Transcript& transcript_;
  std::deque<std::string> answers_;
};

/// An audio output that records in the transcript each sound it is asked to play.
class RecordingAudio : public AudioOutput {
 public:
  explicit RecordingAudio(Transcript& transcript) : transcript_(transcript) {}

  void play(const Pcm& pcm) override {
    transcript_.push_back("cue:" + std::to_string(pcm.bytes.size()));
  }

 private:
  Transcript& transcript_;
};

/// A console and an audio output that share one transcript.
struct FakeUi {
  Transcript transcript;
  ScriptedConsole console{transcript};
  RecordingAudio audio{transcript};
  Ui ui{console, audio, {}};
  /// The same console and cues as a download sees them.
  DownloadUi download_ui{console, [this](std::string_view message) { show_warning(ui, message); }};
};

/// The id of every scripted video unless a test names another.
inline constexpr char kFakeVideoId[] = "abcdefghijk";

/// A video the scripted client serves.
struct FakeVideo {
  std::string title;
  std::vector<StreamInfo> streams;
  std::string id = kFakeVideoId;
  std::uint64_t size = 3;  ///< of each stream
};

/// Where a scripted video's stream comes from. Its address names the stream as
/// "<title>:<resolution>", so that what the engine records tells the streams apart.
class ScriptedSource : public MediaSource {
 public:
  ScriptedSource(std::string address, std::uint64_t size)
      : address_(std::move(address)), size_(size) {}

  std::uint64_t size() override { return size_; }
  MediaLocation next_location(const RelocateReason& reason) override {
    if (reason.why == RelocateReason::Why::kStart) return {address_, "Fake/1.0"};
    return {address_ + ":fresh", "Fake/1.0"};
  }

 private:
  std::string address_;
  std::uint64_t size_;
};

/// A video with the title, id, streams and stream size of a FakeVideo. With a transcript, it
/// records ask_ahead() there as "ask_ahead:<title>".
class ScriptedVideo : public Video {
 public:
  explicit ScriptedVideo(FakeVideo video, Transcript* transcript = nullptr)
      : video_(std::move(video)), transcript_(transcript) {}

  void ask_ahead() override {
    if (transcript_) transcript_->push_back("ask_ahead:" + video_.title);
  }

  std::string title() override { return video_.title; }
  std::string id() override { return video_.id; }
  std::vector<StreamInfo> streams() override { return video_.streams; }
  std::vector<std::unique_ptr<MediaSource>> media_sources(const StreamInfo& stream) override {
    std::vector<std::unique_ptr<MediaSource>> sources;
    sources.push_back(
        std::make_unique<ScriptedSource>(video_.title + ":" + stream.resolution, video_.size));
    return sources;
  }

 private:
  FakeVideo video_;
  Transcript* transcript_;
};

/// A client that serves scripted videos and records each open in the transcript as
/// "open_video:<url>", "open_playlist:<url>". An empty `open_error` lets opens succeed;
/// otherwise they throw SiteError with it.
class ScriptedClient : public VideoClient {
 public:
  explicit ScriptedClient(Transcript& transcript) : transcript_(transcript) {}

  std::string playlist_title;
  std::string playlist_shortfall;  ///< what the playlist says after its last video
  std::vector<FakeVideo> videos;   ///< the playlist's videos, or the single video
  std::string open_error;
  bool record_ahead = false;  ///< the playlist's videos record ask_ahead() in the transcript

  std::unique_ptr<Playlist> open_playlist(const std::string& url) override {
    transcript_.push_back("open_playlist:" + url);
    if (!open_error.empty()) throw SiteError(open_error);
    return std::make_unique<ListImpl>(*this);
  }

  std::unique_ptr<Video> open_video(const std::string& url) override {
    transcript_.push_back("open_video:" + url);
    if (!open_error.empty()) throw SiteError(open_error);
    if (videos.empty()) throw SiteError("video yok");
    return std::make_unique<ScriptedVideo>(videos.front());
  }

 private:
  class ListImpl : public Playlist {
   public:
    explicit ListImpl(ScriptedClient& client) : client_(client) {}
    std::string title() override { return client_.playlist_title; }
    std::unique_ptr<Video> next_video() override {
      if (next_ >= client_.videos.size()) return nullptr;
      return std::make_unique<ScriptedVideo>(client_.videos[next_++],
                                             client_.record_ahead ? &client_.transcript_ : nullptr);
    }
    std::string shortfall() override { return client_.playlist_shortfall; }

   private:
    ScriptedClient& client_;
    std::size_t next_ = 0;
  };

  Transcript& transcript_;
};

/// Deterministic bytes of a stream of `size` bytes, as the fake engine writes them.
inline std::string stream_bytes(std::uint64_t size) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 7 + 1) % 251);
  return out;
}

/// `path` as UTF-8 text.
inline std::string utf8_text(const std::filesystem::path& path) { return path_to_utf8(path); }

/// `text`, UTF-8, as a path.
inline std::filesystem::path utf8_path(std::string_view text) { return path_from_utf8(text); }

/// Stands in for the media engine: asks for `relocations` fresh locations, then writes
/// stream_bytes(total) into the part file, or half of them before failing with `failure`. Each
/// call is kept, and recorded in the transcript (when there is one) as
/// "download:<address>:<part file>".
class FakeEngine : public MediaFetcher {
 public:
  struct Call {
    std::filesystem::path part;
    std::uint64_t total = 0;
    MediaLocation location;
    std::vector<MediaLocation> relocations;
  };

  explicit FakeEngine(Transcript* transcript = nullptr) : transcript_(transcript) {}

  std::vector<Call> calls;
  int relocations = 0;
  std::string failure;  ///< "" to succeed

  void fetch(const FetchJob& job) override {
    const std::filesystem::path& part = job.part_path;
    const std::uint64_t total = job.total;
    Call call{part, total, job.location, {}};
    for (int i = 0; i < relocations; ++i) call.relocations.push_back(job.relocate({}));
    if (transcript_)
      transcript_->push_back("download:" + call.location.url + ":" + utf8_text(part));
    calls.push_back(call);
    std::string bytes = stream_bytes(total);
    if (!failure.empty()) bytes.resize(bytes.size() / 2);
    std::ofstream(part, std::ios::binary) << bytes;
    if (!failure.empty()) throw NetworkError(failure);
  }

  void fetch_all(const std::vector<FetchJob>& jobs) override {
    for (const FetchJob& job : jobs) fetch(job);
  }

 private:
  Transcript* transcript_;
};

/// What the fake engine records when it fetches the `resolution` stream of the scripted video
/// `title` into `folder`: the stream's address and the part file beside its saved name.
inline std::string download_entry(const std::string& title, const std::string& resolution,
                                  const std::string& folder, const std::string& id = kFakeVideoId) {
  const std::filesystem::path part =
      part_path(utf8_path(folder) / utf8_path(video_file_name(title, id)));
  return "download:" + title + ":" + resolution + ":" + utf8_text(part);
}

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
