/*
 * Runs a Downloader and the two free functions beside it against scripted videos and a fake
 * engine, then compares what happened, entry by entry, with an expected transcript. The client,
 * the engine and the UI write into one transcript, so the place of an entry shows in which order
 * the site was asked, lines were printed and files were fetched. Small helpers build the expected
 * entries of a saved video and of a failure, and the tables join them into whole runs. Subclasses
 * of the fakes add the faults: a throw at a chosen video, a fetch that fails from a chosen number
 * on, a stream withdrawn midway.
 */
#include "download/download.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "mp4/mp4_join.h"
#include "mp4/mp4_test_fixtures.h"
#include "tests/support/fakes.h"

namespace indir {
namespace {

using testing::CueFolder;
using testing::download_entry;
using testing::FakeEngine;
using testing::FakeUi;
using testing::FakeVideo;
using testing::kErrorCue;
using testing::ScriptedClient;
using testing::StreamSpec;
using testing::Transcript;

// The flag tells progressive streams from adaptive ones, and the last number is the index by which
// the GetVideoQuality test recognises the chosen stream.
const StreamSpec kMp4_360{true, "mp4", "360p", 0};
const StreamSpec kMp4_240{true, "mp4", "240p", 1};
const StreamSpec kWebm{true, "webm", "480p", 2};
// An MP4 with the highest label here, but not progressive: were it ever chosen, the resolution
// line would say 1080p.
const StreamSpec kAdaptiveMp4{false, "mp4", "1080p", 3};

// The 360p stream is the last progressive MP4 of the three, so it is the one chosen;
// video_lines_of() relies on that when it spells out 360p.
FakeVideo good(const std::string& title) { return {title, {kMp4_240, kMp4_360, kAdaptiveMp4}}; }
// One stream is progressive and the other is MP4, but neither is both, so get_video_quality()
// throws SiteError.
FakeVideo no_progressive(const std::string& title) { return {title, {kWebm, kAdaptiveMp4}}; }

// An expected entry ending in '*' matches any entry that starts with the rest.
void expect_transcript(const Transcript& actual, const Transcript& expected, const char* name) {
  // A failed ASSERT returns from this function, which keeps the loop from reading past the end of
  // a shorter `actual`. The calling test still goes on with its next case.
  ASSERT_EQ(actual.size(), expected.size()) << name << "\n" << ::testing::PrintToString(actual);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const std::string& want = expected[i];
    if (!want.empty() && want.back() == '*') {
      // rfind() with position 0 can match only at the very start, so a result of 0 means that the
      // entry begins with the text before the '*'.
      EXPECT_EQ(actual[i].rfind(want.substr(0, want.size() - 1), 0), 0u) << name << " #" << i;
    } else {
      EXPECT_EQ(actual[i], want) << name << " #" << i;
    }
  }
}

// The entries of one video saved at 360p. `id` shows up only in the fetch entry, while the title
// is in the first line, the fetch entry and the last line.
std::vector<std::string> video_lines_of(const std::string& title, const std::string& folder,
                                        const std::string& id) {
  // The fetch entry stands between the "İndiriliyor..." line and the completion line, so a
  // completion printed before the fetch fails the comparison.
  return {"out:Video Başlığı: " + title + "\n", "out:Seçilen Çözünürlük: 360p\n",
          "out:İndiriliyor...\n", download_entry(title, "360p", folder, id),
          "out:" + title + " indirme tamamlandı.\n\n"};
}

// For videos whose id the test leaves alone; those carry kFakeVideoId.
std::vector<std::string> video_lines(const std::string& title, const std::string& folder) {
  return video_lines_of(title, folder, testing::kFakeVideoId);
}

// An empty part adds nothing, so a case can leave an entry out by passing an empty vector.
Transcript concat(std::initializer_list<std::vector<std::string>> parts) {
  Transcript all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The first entry is a prefix pattern, for cases that do not pin down the reason. Cases that do
// put their own line in its place and reuse the entries from index 1 on: the general line and the
// cue.
const std::vector<std::string> kFailureLines = {
    "out:Hata oluştu: *", "out:Bir hata oluştu. Lütfen geçerli bir YouTube URL'si girin.\n",
    kErrorCue};

// Whether a playlist or a video is opened hangs on a parameter named exactly "list", in any letter
// case: "&LiSt=PL9" opens a playlist, "?playlist=abc" a video. A video that cannot be saved ends
// the whole list, so in the second case "Üç" leaves no entry. An empty playlist counts as a
// failure.
TEST(DownloadMedia, FollowsEveryPath) {
  const std::string list_url = "https://www.youtube.com/playlist?list=PL123";
  const std::string video_url = "https://youtu.be/abc?x";
  struct Case {
    const char* name;
    std::string url;
    std::string playlist_title;
    std::vector<FakeVideo> videos;
    std::string open_error;
    Transcript expected;
  } cases[] = {
      {"three videos",
       list_url,
       "Liste",
       {good("Bir"), good("İki"), good("Üç")},
       "",
       concat({{"open_playlist:" + list_url, "out:Oynatma Listesi Başlığı: Liste\n"},
               video_lines("Bir", "dl"),
               video_lines("İki", "dl"),
               video_lines("Üç", "dl")})},
      {"second video without progressive mp4",
       list_url,
       "Liste",
       {good("Bir"), no_progressive("İki"), good("Üç")},
       "",
       concat({{"open_playlist:" + list_url, "out:Oynatma Listesi Başlığı: Liste\n"},
               video_lines("Bir", "dl"),
               kFailureLines})},
      {"empty playlist",
       list_url,
       "Boş",
       {},
       "",
       concat(
           {{"open_playlist:" + list_url, "out:Oynatma Listesi Başlığı: Boş\n"}, kFailureLines})},
      {"list= in mixed case",
       "https://www.youtube.com/watch?v=abc&LiSt=PL9",
       "Büyük",
       {good("Tek")},
       "",
       concat({{"open_playlist:https://www.youtube.com/watch?v=abc&LiSt=PL9",
                "out:Oynatma Listesi Başlığı: Büyük\n"},
               video_lines("Tek", "dl")})},
      {"a parameter that only ends in list= names no playlist",
       "https://www.youtube.com/embed/abc?playlist=abc&loop=1",
       "",
       {good("Tek")},
       "",
       concat({{"open_video:https://www.youtube.com/embed/abc?playlist=abc&loop=1"},
               video_lines("Tek", "dl")})},
      {"single video",
       video_url,
       "",
       {good("Tek")},
       "",
       concat({{"open_video:" + video_url}, video_lines("Tek", "dl")})},
      {"single video without progressive mp4",
       video_url,
       "",
       {no_progressive("Tek")},
       "",
       concat({{"open_video:" + video_url}, kFailureLines})},
      {"video fails to open",
       video_url,
       "",
       {},
       "video bulunamadı",
       concat({{"open_video:" + video_url, "out:Hata oluştu: video bulunamadı\n"},
               {kFailureLines.begin() + 1, kFailureLines.end()}})},
      {"playlist fails to open",
       list_url,
       "",
       {},
       "liste yok",
       concat({{"open_playlist:" + list_url, "out:Hata oluştu: liste yok\n"},
               {kFailureLines.begin() + 1, kFailureLines.end()}})},
  };
  for (const auto& c : cases) {
    CueFolder folder;
    // Owns the transcript that the client and the engine are given, so it is declared before them
    // and destroyed after them.
    FakeUi fake;
    ScriptedClient client(fake.transcript);
    client.playlist_title = c.playlist_title;
    client.videos = c.videos;
    // Empty lets the address open; any other text here is the message expected in the "Hata
    // oluştu" line.
    client.open_error = c.open_error;
    FakeEngine engine(&fake.transcript);
    Downloader(client, engine).download_media(fake.download_ui, c.url, "dl");
    expect_transcript(fake.transcript, c.expected, c.name);
  }
}

// An exception from outside the program's own error types has its text wrapped, so "boom" comes
// out as "beklenmeyen bir sorun çıktı (boom)". The text of a SiteError is printed as it stands, as
// "liste bozuk" is in SaysHowAPlaylistEnded.
TEST(DownloadMedia, ForeignExceptionsAreReportedToo) {
  class Throwing : public ScriptedClient {
   public:
    using ScriptedClient::ScriptedClient;
    // Replaces the recording version, so the expected transcript begins with the failure line and
    // has no "open_video:" entry.
    std::unique_ptr<Video> open_video(const std::string&) override {
      throw std::runtime_error("boom");
    }
  };
  CueFolder folder;
  FakeUi fake;
  Throwing client(fake.transcript);
  FakeEngine engine(&fake.transcript);
  Downloader(client, engine).download_media(fake.download_ui, "https://youtu.be/x?y", "./");
  expect_transcript(
      fake.transcript,
      {"out:Hata oluştu: beklenmeyen bir sorun çıktı (boom)\n", kFailureLines[1], kFailureLines[2]},
      "foreign");
}

// The scripted playlist, with `fault` thrown when video number `fault_at` (from 0) is asked for.
class FaultyListClient : public ScriptedClient {
 public:
  using ScriptedClient::ScriptedClient;
  std::size_t fault_at = 0;
  std::function<void()> fault;

  // The base class still opens the list, so the "open_playlist:" entry, the title and the videos
  // stay the scripted ones. The wrapper keeps a reference to this client, which must outlive it.
  std::unique_ptr<Playlist> open_playlist(const std::string& url) override {
    return std::make_unique<FaultyList>(ScriptedClient::open_playlist(url), *this);
  }

 private:
  class FaultyList : public Playlist {
   public:
    FaultyList(std::unique_ptr<Playlist> list, FaultyListClient& client)
        : list_(std::move(list)), client_(client) {}
    std::string title() override { return list_->title(); }
    std::unique_ptr<Video> next_video() override {
      // Calls are counted only while a fault is set, as an empty function stops the condition
      // before asked_++. With fault_at 2, two calls pass through to the list and the third throws
      // before the list is asked.
      if (client_.fault && asked_++ == client_.fault_at) client_.fault();
      return list_->next_video();
    }
    std::string shortfall() override { return list_->shortfall(); }

   private:
    std::unique_ptr<Playlist> list_;
    FaultyListClient& client_;
    std::size_t asked_ = 0;
  };
};

// A shortfall text is printed after the last video, and a list that yielded no video fails after
// it as well. RateLimited gets the number of videos saved so far added to its text; another
// SiteError does not. When the list ends by an exception the shortfall is not printed, although
// the "rate limited after two" case has one set.
TEST(DownloadMedia, SaysHowAPlaylistEnded) {
  const std::string list_url = "https://www.youtube.com/playlist?list=PL123";
  const std::vector<std::string> opening = {"open_playlist:" + list_url,
                                            "out:Oynatma Listesi Başlığı: Liste\n"};
  // Expected back exactly as the client gives it, so its numbers need not agree with the videos of
  // a case: the "short and empty" case uses it with none.
  const std::string warning = "Uyarı: listede 250 video olduğu yazıyor ama 2 tanesi bulundu.";
  const auto rate_limit = [] { throw RateLimited("site çok sık istek yapıldığını söylüyor"); };
  const auto refusal = [] { throw SiteError("liste bozuk"); };
  const auto failure = [](const std::string& text) {
    return std::vector<std::string>{"out:Hata oluştu: " + text + "\n", kFailureLines[1],
                                    kFailureLines[2]};
  };
  struct {
    const char* name;
    std::vector<FakeVideo> videos;
    std::string shortfall;
    // Read only when `fault` is set; the cases without one leave it at 0.
    std::size_t fault_at;
    std::function<void()> fault;
    Transcript expected;
  } cases[] = {
      {"short of its count",
       {good("Bir"), good("İki")},
       warning,
       0,
       nullptr,
       concat({opening,
               video_lines("Bir", "dl"),
               video_lines("İki", "dl"),
               {"out:" + warning + "\n"}})},
      {"short and empty",
       {},
       warning,
       0,
       nullptr,
       concat({opening,
               {"out:" + warning + "\n"},
               failure("oynatma listesinde indirilebilecek video yok")})},
      {"rate limited after two",
       {good("Bir"), good("İki"), good("Üç")},
       warning,
       2,
       rate_limit,
       concat({opening, video_lines("Bir", "dl"), video_lines("İki", "dl"),
               failure("site çok sık istek yapıldığını söylüyor; bu listeden 2 video "
                       "kaydedildi")})},
      {"rate limited at once",
       {good("Bir")},
       "",
       0,
       rate_limit,
       concat({opening, failure("site çok sık istek yapıldığını söylüyor; bu listeden hiç video "
                                "kaydedilmedi")})},
      {"other failures keep their text",
       {good("Bir"), good("İki")},
       "",
       1,
       refusal,
       concat({opening, video_lines("Bir", "dl"), failure("liste bozuk")})},
  };
  for (const auto& c : cases) {
    CueFolder folder;
    FakeUi fake;
    FaultyListClient client(fake.transcript);
    client.playlist_title = "Liste";
    client.playlist_shortfall = c.shortfall;
    client.videos = c.videos;
    client.fault_at = c.fault_at;
    client.fault = c.fault;
    FakeEngine engine(&fake.transcript);
    Downloader(client, engine).download_media(fake.download_ui, list_url, "dl");
    expect_transcript(fake.transcript, c.expected, c.name);
  }
}

// The engine, failing from its `fail_from`-th fetch on (from 0).
class LaterFailingEngine : public FakeEngine {
 public:
  using FakeEngine::FakeEngine;
  std::size_t fail_from = 0;

  void fetch_all(const std::vector<FetchJob>& jobs) override {
    // Set before the base class runs, so this very fetch is the first to fail. Nothing here clears
    // `failure` afterwards, which is why an equality test is enough. A fail_from of 9 lies beyond
    // the three videos of a case, so nothing fails there.
    if (fetches_++ == fail_from) failure = "bağlantı koptu";
    FakeEngine::fetch_all(jobs);
  }

 private:
  std::size_t fetches_ = 0;
};

// The next video asks the site while the one before it is saved, once that one has its answer;
// never two ahead, and one asked ahead of a failing video is dropped without a word.
TEST(DownloadMedia, AsksOneVideoAhead) {
  const std::string list_url = "https://www.youtube.com/playlist?list=PL123";
  const std::vector<std::string> opening = {"open_playlist:" + list_url,
                                            "out:Oynatma Listesi Başlığı: Liste\n"};
  // The fetch entry is present and the completion line is not: the engine records the fetch before
  // it fails.
  const std::vector<std::string> second_cut_short = {
      "out:Video Başlığı: İki\n", "out:Seçilen Çözünürlük: 360p\n", "out:İndiriliyor...\n",
      download_entry("İki", "360p", "dl")};
  // "Üç" is asked for once "İki" has its stream. In the second case that happens before the fetch
  // fails, so the entry is there; in the last case "İki" has no stream to choose, so "Üç" is not
  // asked for at all.
  struct {
    const char* name;
    std::vector<FakeVideo> videos;
    std::size_t fail_from;  // the engine's first failing fetch
    Transcript expected;
  } cases[] = {
      {"three videos",
       {good("Bir"), good("İki"), good("Üç")},
       9,
       concat({opening,
               {"ask_ahead:İki"},
               video_lines("Bir", "dl"),
               {"ask_ahead:Üç"},
               video_lines("İki", "dl"),
               video_lines("Üç", "dl")})},
      {"second fails to download",
       {good("Bir"), good("İki"), good("Üç")},
       1,
       concat({opening,
               {"ask_ahead:İki"},
               video_lines("Bir", "dl"),
               {"ask_ahead:Üç"},
               second_cut_short,
               kFailureLines})},
      {"second has nothing to save",
       {good("Bir"), no_progressive("İki"), good("Üç")},
       9,
       concat({opening, {"ask_ahead:İki"}, video_lines("Bir", "dl"), kFailureLines})},
  };
  for (const auto& c : cases) {
    CueFolder folder;
    FakeUi fake;
    ScriptedClient client(fake.transcript);
    client.playlist_title = "Liste";
    client.videos = c.videos;
    // Makes the client write the "ask_ahead:" entries, which the tables of the earlier tests do
    // not expect.
    client.record_ahead = true;
    LaterFailingEngine engine(&fake.transcript);
    engine.fail_from = c.fail_from;
    Downloader(client, engine).download_media(fake.download_ui, list_url, "dl");
    expect_transcript(fake.transcript, c.expected, c.name);
  }
}

// Gathers the joined file in memory in the order of the writes, so that a test can put a whole or
// a shortened copy on disk.
struct BytesSink : Mp4Sink {
  void write(const char* data, std::size_t size) override { bytes.append(data, size); }
  std::string bytes;
};

// A complete MP4 with a 640x360 picture, as an earlier run would have saved it.
std::string saved_mp4() {
  mp4_fixtures::MemorySource picture(mp4_fixtures::fragmented({TrackKind::kPicture}).bytes);
  mp4_fixtures::MemorySource sound(mp4_fixtures::fragmented({TrackKind::kSound}).bytes);
  BytesSink out;
  // A real join rather than made-up bytes, because the file has to pass as complete: without its
  // last nine bytes it no longer counts as a saved video.
  join_picture_and_sound(picture, sound, out);
  return out.bytes;
}

// A list run again: a video whose complete file is in the folder, under any title but with its
// id, is told as saved with the title the playlist's page gives and its file's label, and asks the
// site nothing (neither ahead nor at its turn); a file of that name that is cut short is no saved
// video. The folder is read once for the whole list.
TEST(DownloadMedia, AVideoSavedEarlierAsksTheSiteNothing) {
  const std::string list_url = "https://www.youtube.com/playlist?list=PL123";
  const std::string whole = saved_mp4();
  const struct {
    const char* name;
    std::string bytes;
    bool saved;
  } cases[] = {{"complete", whole, true}, {"cut short", whole.substr(0, whole.size() - 9), false}};
  for (const auto& c : cases) {
    CueFolder folder;
    // An ofstream creates no folders; without this the files below would silently not be written.
    std::filesystem::create_directories("dl");
    // The temporary stream closes at the end of the statement, so the bytes are on disk before the
    // download reads the folder. "Eski Ad" matches no scripted title, which leaves the id in
    // brackets as the link to the video. Binary mode keeps Windows from altering newline bytes.
    std::ofstream("dl/Eski Ad [kept_video1].mp4", std::ios::binary) << c.bytes;
    // What a run that died just after the join took its name left beside the file.
    std::ofstream("dl/Eski Ad [kept_video1].mp4.picture", std::ios::binary) << whole;
    FakeUi fake;
    ScriptedClient client(fake.transcript);
    client.playlist_title = "Liste";
    FakeVideo kept = good("İki");
    // Has the 11 characters that video_id_of_file() requires of an id in a file name.
    kept.id = "kept_video1";
    kept.listed_title = "İki: sahiden";  // its file's name could not hold the colon
    client.videos = {good("Bir"), kept, good("Üç")};
    client.videos[2].id = "third_video";
    client.record_ahead = true;
    FakeEngine engine(&fake.transcript);
    int folder_reads = 0;
    // Passes on to the real reader, so the download sees the true folder and only the number of
    // reads is observed.
    const FolderReader counting = [&folder_reads](const std::filesystem::path& dir) {
      ++folder_reads;
      return read_folder_names(dir);
    };
    Downloader(client, engine, free_space, counting)
        .download_media(fake.download_ui, list_url, "dl");
    EXPECT_EQ(folder_reads, 1) << c.name;
    // With a complete file the leftover source is gone after the run; with a cut-short one it is
    // still there.
    EXPECT_EQ(std::filesystem::exists("dl/Eski Ad [kept_video1].mp4.picture"), !c.saved)
        << c.name << ": a saved video's leftover source";
    // The saved video has no fetch entry, and its title is the listed one with the colon, neither
    // "Eski Ad" nor "İki". The '*' allows more text after the label. A cut-short file leads to a
    // normal download, with "Üç" asked for ahead of it.
    const std::vector<std::string> second =
        c.saved ? std::vector<std::string>{"out:Video Başlığı: İki: sahiden\n",
                                           "out:Seçilen Çözünürlük: 360p*", "out:İndiriliyor...\n",
                                           "out:İki: sahiden indirme tamamlandı.\n\n"}
                : concat({{"ask_ahead:Üç"}, video_lines_of("İki", "dl", "kept_video1")});
    // With "İki" already saved, nothing is asked for before the lines of "Bir", and "Üç" is asked
    // for only after those of "İki".
    expect_transcript(
        fake.transcript,
        concat({{"open_playlist:" + list_url, "out:Oynatma Listesi Başlığı: Liste\n"},
                c.saved ? std::vector<std::string>{} : std::vector<std::string>{"ask_ahead:İki"},
                video_lines("Bir", "dl"),
                second,
                c.saved ? std::vector<std::string>{"ask_ahead:Üç"} : std::vector<std::string>{},
                video_lines_of("Üç", "dl", "third_video")}),
        c.name);
  }
}

// The chosen 1080p60 picture is withdrawn midway and the video is saved at 360p: one more line
// says so, so that the resolution printed is never false.
TEST(DownloadMedia, AStreamGivingWayToAnotherIsTold) {
  // Its 1080p60 stream is withdrawn as soon as its sources are asked for.
  class WithdrawingVideo : public testing::ScriptedVideo {
   public:
    WithdrawingVideo()
        : ScriptedVideo({"Bir", {{true, "mp4", "360p", 0}, {true, "mp4", "1080p60", 1}}}) {}
    // Until the withdrawal the last stream is swapped for one that throws, and get_video_quality()
    // picks it as the last progressive MP4. Afterwards that stream is dropped, so the same rule
    // picks 360p.
    std::vector<std::shared_ptr<Stream>> streams() override {
      class Withdrawn : public testing::ScriptedStream {
       public:
        // Copies the scripted stream but refers to the flag of the video, so the video must
        // outlive the streams it hands out.
        Withdrawn(testing::ScriptedStream& stream, bool& withdrawn)
            : ScriptedStream(stream), withdrawn_(withdrawn) {}
        std::vector<std::unique_ptr<LocationSource>> sources() override {
          // Set before the throw; otherwise the next streams() call would offer the same stream
          // and it would be picked again.
          withdrawn_ = true;
          throw StreamWithdrawn("akış geri çekildi");
        }

       private:
        bool& withdrawn_;
      };
      auto streams = ScriptedVideo::streams();
      if (withdrawn_) streams.pop_back();
      if (!withdrawn_) {
        streams.back() = std::make_shared<Withdrawn>(
            static_cast<testing::ScriptedStream&>(*streams.back()), withdrawn_);
      }
      return streams;
    }

   private:
    bool withdrawn_ = false;
  };
  CueFolder folder;
  FakeUi fake;
  FakeEngine engine(&fake.transcript);
  WithdrawingVideo video;
  // The stream is chosen before the download starts, while 1080p60 is still offered. Its sources()
  // throws before any fetch, so the transcript holds a single fetch entry, at 360p, and the
  // "Seçilen Çözünürlük" line is not printed a second time.
  download_video(fake.download_ui, engine, video, "dl", get_video_quality(video));
  expect_transcript(
      fake.transcript,
      {"out:Video Başlığı: Bir\n", "out:Seçilen Çözünürlük: 1080p60\n", "out:İndiriliyor...\n",
       "out:Uyarı: site inat etti, 1080p60 alınamadı, 360p indiriliyor.\n",
       download_entry("Bir", "360p", "dl"), "out:Bir indirme tamamlandı.\n\n"},
      "withdrawn");
}

// The order decides, not the resolution: with 360p before 240p, the 240p stream is taken. Streams
// after the chosen one that are WebM or adaptive do not matter.
TEST(GetVideoQuality, TakesTheLastProgressiveMp4) {
  struct {
    std::vector<StreamSpec> streams;
    // A position in `streams`, not a stream's own index: in the first case position 1 is kMp4_360,
    // whose index is 0.
    int expected_position;  // -1: none, so it throws
  } cases[] = {
      {{kMp4_240, kMp4_360, kAdaptiveMp4}, 1},
      {{kMp4_360, kMp4_240}, 1},
      {{kWebm, kAdaptiveMp4}, -1},
      {{}, -1},
      {{kMp4_360, kWebm}, 0},
  };
  for (const auto& c : cases) {
    Transcript transcript;
    ScriptedClient client(transcript);
    client.videos = {{"t", c.streams}};
    auto video = client.open_video("u");
    if (c.expected_position < 0) {
      EXPECT_THROW(get_video_quality(*video), SiteError);
    } else {
      const std::shared_ptr<Stream> chosen = get_video_quality(*video);
      // The chosen object is made by the video and is not in the table, so the two are matched by
      // the index in their spec.
      EXPECT_EQ(static_cast<const testing::ScriptedStream&>(*chosen).spec().index,
                c.streams[c.expected_position].index);
    }
  }
}

}  // namespace
}  // namespace indir
