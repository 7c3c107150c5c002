#include "download/file_names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <vector>

#include "base/errors.h"
#include "base/utf8.h"
#include "fetch/companion_files.h"
#include "os/file_io.h"
#include "tests/support/temp_folder.h"

namespace indir {
namespace {

constexpr char kId[] = "dQw4w9WgXcQ";
constexpr char kSuffix[] = " [dQw4w9WgXcQ].mp4";

TEST(FileNames, MakesTitlesSafeOnBothSystems) {
  struct {
    std::string title;
    std::string expected_title_part;
  } cases[] = {
      {"Güzel şarkı 😛", "Güzel şarkı 😛"},
      {"a\\b/c:d*e?f\"g<h>i|j", "a_b_c_d_e_f_g_h_i_j"},
      {"tab\there\nnew\x7F"
       "del",
       "tab_here_new_del"},
      {"c1\xC2\x85"
       "control",
       "c1_control"},  // U+0085 is a control character
      {std::string("nul\0byte", 8), "nul_byte"},
      {"  spaced out . . ", "spaced out"},
      {"ends with dots...", "ends with dots"},
      {"", "video"},
      {" ... ", "video"},
      {"bad \xFF byte", "bad \uFFFD byte"},
      {"CON", "CON_"},
      {"con.txt", "con_.txt"},
      {"Lpt9 .mp3", "Lpt9_ .mp3"},
      {"COM0", "COM0"},
      {"CONCERT", "CONCERT"},
      {"aux.tar.gz", "aux_.tar.gz"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(video_file_name(c.title, kId), c.expected_title_part + kSuffix)
        << "title: " << c.title;
  }
}

// Through the system's own file calls (on Windows under its rules: reserved device names, trailing
// dots and blanks, forbidden characters), every name is created as it is and found again under
// exactly that name, its companions beside it.
TEST(FileNames, TheSystemKeepsEveryNameAsItIs) {
  const std::string titles[] = {
      "CON",        "aux.txt",     "nul",    "COM1.mp4",
      "LPT9 . . ",  "trailing...", "a<b>c?", "çok uzun " + std::string(300, 'x'),
      "Şarkı 😛 ğüş"};
  TempFolder folder("indir-names");
  for (const std::string& title : titles) {
    SCOPED_TRACE(title);
    const std::string name = video_file_name(title, kId);
    const std::filesystem::path path = folder.path() / path_from_utf8(name);
    // A source's record, written as its spare: the longest name, renamed to the record's.
    const std::filesystem::path part = part_path(picture_path(path));
    const std::filesystem::path record = record_path(part);
    open_random_access(path, true)->write_at(0, "x", 1);
    create_new_file(record_spare_path(part))->write_at(0, "y", 1);
    rename_file(record_spare_path(part), record, false);
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
      found.push_back(path_to_utf8(entry.path().filename()));
    }
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::string>{name, name + ".picture.part.ranges"}));
    std::filesystem::remove(path);
    std::filesystem::remove(record);
  }
}

TEST(FileNames, CutsLongTitlesOnCharacterBoundaries) {
  // Room is left for the longest name beside the video.
  const std::size_t limit = kMaxFileNameBytes - kLongestCompanionSuffix.size();
  const std::size_t budget = limit - std::string(kSuffix).size();
  struct {
    std::string unit;  // one user-visible character, repeated well past the limit
  } cases[] = {
      {"a"},        {"ş"}, {"語"}, {"😛"}, {"e\xCC\x81"},  // e + combining acute
      {"👩\u200D💻"},                                       // ZWJ sequence
      {"👍🏽"},                                       // emoji with skin tone
  };
  for (const auto& c : cases) {
    std::string title;
    while (title.size() < 400) title += c.unit;
    for (const char* prefix : {"", "1", "12", "123"}) {
      const std::string name = video_file_name(prefix + title, kId);
      SCOPED_TRACE("unit " + c.unit + " prefix " + prefix);
      EXPECT_LE(name.size(), limit);
      EXPECT_GT(name.size(), limit - 12);  // cut no more than needed
      EXPECT_EQ(sanitize_utf8(name), name);
      const std::string part = name.substr(0, name.size() - std::string(kSuffix).size());
      EXPECT_LE(part.size(), budget);
      // The kept title is the input up to a whole character.
      EXPECT_EQ((prefix + title).substr(0, part.size()), part);
      EXPECT_EQ((part.size() - std::strlen(prefix)) % c.unit.size(), 0u);
    }
  }
}

TEST(FileNames, SameTitleDifferentIdsGiveDifferentNames) {
  EXPECT_NE(video_file_name("Aynı", "aaaaaaaaaaa"), video_file_name("Aynı", "bbbbbbbbbbb"));
}

// A saved video is known by the end of its file's name; the title is what comes before it.
TEST(FileNames, FindsTheVideoInAFileName) {
  const struct {
    const char* name;
    const char* id;
    std::optional<std::string> title;
  } cases[] = {
      {"Başlık [A-z_09-Zz_a].mp4", "A-z_09-Zz_a", "Başlık"},
      {"Kendi adım[A-z_09-Zz_a].mp4", "A-z_09-Zz_a", "Kendi adım"},
      {"Başlık [A-z_09-Zz_a].mp4.part", "A-z_09-Zz_a", std::nullopt},
      {"Başlık [A-z_09-Zz_a].mp4.picture", "A-z_09-Zz_a", std::nullopt},
      {"Başlık [bbbbbbbbbbb].mp4", "A-z_09-Zz_a", std::nullopt},
      {"Başlık [].mp4", "", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(title_of_video_file(c.name, c.id), c.title) << c.name;
  const std::string made = video_file_name("Uzun bir başlık", "A-z_09-Zz_a");
  EXPECT_EQ(title_of_video_file(made, "A-z_09-Zz_a"), "Uzun bir başlık");
}

// Only the site's id grammar reaches a file name: anything else could merge a download's files into
// one name (a NUL ends a path for the system) or lead out of the folder.
TEST(FileNames, RefusesAnIdOutsideTheSiteGrammar) {
  const std::string ids[] = {"",
                             "dQw4w9WgXc",
                             "dQw4w9WgXcQQ",
                             std::string("abc\0].mp4xx", 11),
                             "../../x.mp4",
                             "a/b\\c:d*e?f",
                             "dQw4w9WgXc\n",
                             "dQw4w9WgXc.",
                             "dQw4w9WgXç"};
  for (const std::string& id : ids) {
    EXPECT_THROW(video_file_name("Başlık", id), SiteError) << "id: " << id;
  }
  EXPECT_EQ(video_file_name("Başlık", "A-z_09-Zz_a"), "Başlık [A-z_09-Zz_a].mp4");
}

}  // namespace
}  // namespace indir
