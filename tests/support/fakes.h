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

/// One stream of a scripted video, as its test describes it.
struct StreamSpec {
  bool progressive = false;
  std::string extension;
  std::string resolution;
  int index = 0;  ///< tells streams of the same label apart
  bool joined = false;
};

/// A video the scripted client serves.
struct FakeVideo {
  std::string title;
  std::vector<StreamSpec> streams;
  std::string id = kFakeVideoId;
  std::uint64_t size = 3;         ///< of each stream
  std::string listed_title = "";  ///< as a playlist's page gives it
};

/// Where a scripted video's stream comes from. Its address names the stream as
/// "<title>:<resolution>", so that what the engine records tells the streams apart.
class ScriptedSource : public LocationSource {
 public:
  ScriptedSource(std::string address, std::uint64_t size)
      : address_(std::move(address)), size_(size) {}

  MediaLocation location() override { return {address_, "Fake/1.0"}; }
  std::optional<std::uint64_t> stated_size() override { return size_; }
  std::uint64_t largest_size() override { return ~std::uint64_t{0}; }
  MediaLocation renew(const RelocateReason&) override { return {address_ + ":fresh", "Fake/1.0"}; }

 private:
  std::string address_;
  std::uint64_t size_;
};

/// A scripted video's stream: one source, named after the video's title and the stream's label.
class ScriptedStream : public Stream {
 public:
  ScriptedStream(StreamSpec spec, std::string title, std::uint64_t size)
      : spec_(std::move(spec)), title_(std::move(title)), size_(size) {}

  bool progressive() const override { return spec_.progressive; }
  const std::string& extension() const override { return spec_.extension; }
  const std::string& resolution() const override { return spec_.resolution; }
  bool joined() const override { return spec_.joined; }
  std::vector<std::unique_ptr<LocationSource>> sources() override {
    std::vector<std::unique_ptr<LocationSource>> sources;
    sources.push_back(std::make_unique<ScriptedSource>(title_ + ":" + spec_.resolution, size_));
    return sources;
  }
  const StreamSpec& spec() const { return spec_; }

 private:
  StreamSpec spec_;
  std::string title_;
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
  std::string channel() override { return ""; }
  std::string listed_title() override { return video_.listed_title; }
  std::vector<std::shared_ptr<Stream>> streams() override {
    std::vector<std::shared_ptr<Stream>> streams;
    for (const StreamSpec& spec : video_.streams) {
      streams.push_back(std::make_shared<ScriptedStream>(spec, video_.title, video_.size));
    }
    return streams;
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
/// stream_bytes(total) into the part file and gives it the job's name, or writes half of them
/// and fails with `failure`. Each call is kept, and recorded in the transcript (when there is
/// one) as "download:<address>:<part file>". A size is the one the source states.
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

  std::uint64_t size_of(LocationSource& source) override {
    return source.stated_size().value_or(0);
  }

  void fetch_all(const std::vector<FetchJob>& jobs) override {
    for (const FetchJob& job : jobs) fetch_one(job);
  }

 private:
  void fetch_one(const FetchJob& job) {
    const std::filesystem::path part = part_path(job.path);
    Call call{part, job.total, job.source->location(), {}};
    for (int i = 0; i < relocations; ++i) call.relocations.push_back(job.source->renew({}));
    if (transcript_)
      transcript_->push_back("download:" + call.location.url + ":" + utf8_text(part));
    calls.push_back(call);
    std::string bytes = stream_bytes(job.total);
    if (!failure.empty()) bytes.resize(bytes.size() / 2);
    std::ofstream(part, std::ios::binary) << bytes;
    if (!failure.empty()) throw NetworkError(failure);
    std::filesystem::rename(part, job.path);
  }

 public:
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
