/*
 * Plays whole conversations from scripted answers and compares the transcript, where prompts,
 * printed lines, cues and downloads stand in the order they happened. ScriptedRun joins the fakes
 * to a real Downloader, so the dialogue, the address check and the choice of stream run as in the
 * program. Answers are used up in order, so a script meant to finish must end with a quit command.
 * The last test leaves the dialogue out and checks directly where a cue is looked for.
 */
#include "dialogue/dialogue.h"

#include <gtest/gtest.h>

#include "tests/support/fakes.h"

namespace indir {
namespace {

using testing::CueFolder;
using testing::download_entry;
using testing::FakeEngine;
using testing::FakeUi;
using testing::kErrorCue;
using testing::kExitCue;
using testing::kWelcomeCue;
using testing::ScriptedClient;
using testing::tiny_wav;
using testing::Transcript;

// The texts are spelled out here instead of shared with the dialogue, so a change of wording there
// fails these tests. Prompts end without the line break that printed lines have.
const std::string kAsk =
    "out:Çabuk indirmek istediğin zıkkımın (video ya da oynatma listesi) URL'sini gir ve hızlıca "
    "indirip buradan git: ";
const std::string kFolder = "out:İndirilen medyanın kaydedileceği klasörü girin (Varsayılan: ./): ";
// The emoji must have the same bytes as the \U0001F61B escape in the dialogue, so this source has
// to be read as UTF-8.
const std::string kBye =
    "out:Sömürdün be sömürdün Google'ı! Nedir şu YouTube vidyolarının çektiği senden? Neyse ki "
    "hard diskin dolunca sorun kalmaz😛!\n";
const std::string kSiteWarning =
    "out:  Hey, bana baksana sen! Sen benimle dalga mı geçiyorsun? Kafana göre tuşlara basma ulan! "
    "Geçerli bir YouTube URL'si gir. Ha bu arada: Bu uygulama YouTube kanallarını indirmeyi "
    "desteklemez.   YouTube kanallarını indirmek istiyorsan birazcık para ver ve çok daha "
    "işlevsel olan 4K Video Downloader yazılımını kullan.\n";
const std::string kGood = "https://www.youtube.com/watch?v=abcdefghijk";
const std::string kGoodList = "https://www.youtube.com/playlist?list=PLx";

// The order of the members matters: client and engine are built from fake.transcript, so fake must
// be declared before them. Sharing that one transcript is what lets a test check the order of
// sounds, text and downloads together.
struct ScriptedRun {
  CueFolder folder;
  FakeUi fake;
  ScriptedClient client{fake.transcript};
  FakeEngine engine{&fake.transcript};

  explicit ScriptedRun(std::initializer_list<std::string> answers) {
    for (const auto& a : answers) fake.console.answer(a);
    // With a single stream on offer, the choice of quality can only give 360p, the label the
    // folder test looks for.
    client.videos = {{"Tek", {{true, "mp4", "360p", 0}}}};
  }
  int run() {
    Downloader downloader(client, engine);
    return run_program(fake.ui, downloader);
  }
};

TEST(Dialogue, QuitCommandEndsWithExitCueAndFarewell) {
  for (const char* quit : {"q", "Q"}) {
    ScriptedRun s({quit});
    EXPECT_EQ(s.run(), 0) << quit;
    EXPECT_EQ(s.fake.transcript, (Transcript{kWelcomeCue, kAsk, kExitCue, kBye})) << quit;
  }
}

TEST(Dialogue, NearQuitWordsGoToTheAddressCheck) {
  for (const char* word : {" q", "q ", "quit", "qq"}) {
    // The closing "q" ends the run after the refusal; without it the next prompt would find no
    // answer.
    ScriptedRun s({word, "q"});
    EXPECT_EQ(s.run(), 0);
    EXPECT_EQ(s.fake.transcript,
              (Transcript{kWelcomeCue, kAsk, kSiteWarning, kErrorCue, kAsk, kExitCue, kBye}))
        << "answer: '" << word << "'";
  }
}

#ifdef _WIN32
// Windows drops the trailing blanks of a name, so a folder named by blanks alone cannot be made.
constexpr bool kBlankNamesExist = false;
#else
constexpr bool kBlankNamesExist = true;
#endif

TEST(Dialogue, FolderAnswerIsPassedOnOrDefaulted) {
  struct {
    std::string answer;
    // Only the empty answer becomes "./". Three blanks are kept as a name, and "q", which quits at
    // the address prompt, names a folder here.
    std::string folder;
  } cases[] = {{"", "./"}, {"   ", "   "}, {"q", "q"}, {"İndirilenler/yeni", "İndirilenler/yeni"}};
  for (const auto& c : cases) {
    if (c.answer == "   " && !kBlankNamesExist) continue;
    ScriptedRun s({kGood, c.answer, "q"});
    EXPECT_EQ(s.run(), 0);
    const auto& t = s.fake.transcript;
    // Looks for the download entry alone, as the prompts, cues and title lines around it are not
    // what this test is about.
    EXPECT_NE(std::find(t.begin(), t.end(), download_entry("Tek", "360p", c.folder)), t.end())
        << "answer: '" << c.answer << "'\n"
        << ::testing::PrintToString(t);
  }
}

TEST(Dialogue, RefusalsAskAgainWithoutANewWelcome) {
  ScriptedRun s({"selam", "https://www.youtube.com/@kanal", "https://youtu.be/", kGood, "", "q"});
  EXPECT_EQ(s.run(), 0);
  const Transcript& t = s.fake.transcript;
  // Stops the test before begin() + 12 could run past a shorter transcript. The twelve entries are
  // one welcome, three rounds of prompt, warning and error cue, then the accepted prompt and the
  // folder prompt.
  ASSERT_GE(t.size(), 12u) << ::testing::PrintToString(t);
  const Transcript head(t.begin(), t.begin() + 12);
  EXPECT_EQ(head, (Transcript{kWelcomeCue, kAsk, kSiteWarning, kErrorCue, kAsk,
                              "out:Kanal indirmesi desteklenmemektedir.\n", kErrorCue, kAsk,
                              "out:Rast gele tuşlara basmayın ve geçerli bir YouTube URL'si girin. "
                              "Not: Bu uygulama YouTube kanallarını indirmeyi "
                              "desteklememektedir.\n",
                              kErrorCue, kAsk, kFolder}))
      << ::testing::PrintToString(t);
}

TEST(Dialogue, NextCycleStartsWithWelcomeAfterSuccessOrFailure) {
  ScriptedRun s({kGood, "", kGoodList, "", "q"});
  s.client.playlist_title = "Boş liste";
  s.client.videos.clear();  // the video fails to open, the playlist is empty
  EXPECT_EQ(s.run(), 0);
  const Transcript& t = s.fake.transcript;
  const auto welcomes = std::count(t.begin(), t.end(), kWelcomeCue);
  // One greeting each for the video cycle, the playlist cycle and the cycle that quits.
  EXPECT_EQ(welcomes, 3) << ::testing::PrintToString(t);
  EXPECT_EQ(t.back(), kBye);
  // Each new cycle greets before it asks.
  for (std::size_t i = 1; i < t.size(); ++i) {
    // A prompt right after an error cue is passed over, since a refused address is asked again
    // without a greeting. The count above covers a greeting lost after a failed download.
    if (t[i] == kAsk && t[i - 1] != kErrorCue) {
      EXPECT_EQ(t[i - 1], kWelcomeCue) << i;
    }
  }
}

TEST(Dialogue, EndOfInputAtEitherPromptIsAFailure) {
  for (auto answers :
       {std::initializer_list<std::string>{}, std::initializer_list<std::string>{kGood}}) {
    ScriptedRun s(answers);
    // run_program catches nothing itself, so the console's exception reaches the caller with its
    // type unchanged.
    EXPECT_THROW(s.run(), InputClosed);
  }
}

TEST(Dialogue, MissingWelcomeCueStopsBeforeThePrompt) {
  ScriptedRun s({"q"});
  // Must come after ScriptedRun is built, because its CueFolder supplies the sound folder.
  std::filesystem::remove("sound/start.wav");
  EXPECT_THROW(s.run(), CueError);
  // The greeting plays before the first prompt is written, so a failed cue leaves no entry at all.
  EXPECT_TRUE(s.fake.transcript.empty());
}

// A cue is taken from the working directory's sound/ when it is there, even broken, and from the
// installed folder only when it is not; in neither it fails naming the working directory's file.
TEST(Cues, WorkingDirectoryFirstThenTheInstalledFolder) {
  // Has to differ from kStartFrames, because the size in the cue entry is what tells which copy
  // was played: 40 frames at two bytes each give "cue:80".
  constexpr std::uint32_t kInstalledFrames = 40;
  const std::string installed_cue = "cue:" + std::to_string(kInstalledFrames * 2);
  enum class Copy { kNone, kPlayable, kBroken };
  struct {
    const char* name;
    Copy local;
    Copy installed;
    bool has_installed_folder;
    std::string heard;  ///< empty: CueError naming sound/start.wav
  } cases[] = {
      {"both", Copy::kPlayable, Copy::kPlayable, true, kWelcomeCue},
      {"working directory only", Copy::kPlayable, Copy::kNone, true, kWelcomeCue},
      {"installed only", Copy::kNone, Copy::kPlayable, true, installed_cue},
      {"broken in the working directory", Copy::kBroken, Copy::kPlayable, true, ""},
      {"broken where installed", Copy::kNone, Copy::kBroken, true, ""},
      {"neither", Copy::kNone, Copy::kNone, true, ""},
      {"no installed folder", Copy::kNone, Copy::kPlayable, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CueFolder folder;
    TempFolder installed{"indir-installed"};
    // Removes the file first, so that kNone leaves none behind. A broken copy exists but holds
    // only the four bytes "RIFF", which tells a failed read from a failed lookup. The temporary
    // stream closes at the end of its statement, so the bytes are on file before the cue is
    // played.
    const auto put = [](const std::filesystem::path& file, Copy copy, std::uint32_t frames) {
      std::filesystem::remove(file);
      if (copy != Copy::kNone) {
        std::ofstream(file, std::ios::binary)
            << (copy == Copy::kPlayable ? tiny_wav(frames) : "RIFF");
      }
    };
    put("sound/start.wav", c.local, testing::kStartFrames);
    put(installed / "start.wav", c.installed, kInstalledFrames);
    FakeUi fake;
    // Otherwise the path stays unset, and the playable copy in that folder must not be found.
    if (c.has_installed_folder) fake.ui.installed_cues = installed.path();
    try {
      play_welcome_sound(fake.ui);
      EXPECT_EQ(fake.transcript, Transcript{c.heard});
    } catch (const CueError& e) {
      EXPECT_EQ(c.heard, "") << e.what();
      const std::string local = (std::filesystem::path("sound") / "start.wav").string();
      // The quotes make the match cover the whole path, not the tail of a longer one.
      const bool names_local = std::string(e.what()).find('"' + local + '"') != std::string::npos;
      // The error names the file the lookup settled on. That is the installed one only when the
      // working directory has none and a broken copy is installed; a broken local file is named
      // even though a playable copy is installed.
      EXPECT_EQ(names_local, c.installed != Copy::kBroken) << e.what();
    }
  }
}

}  // namespace
}  // namespace indir
