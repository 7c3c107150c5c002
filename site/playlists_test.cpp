/*
 * Checks how playlists and mixes are paged, ended, counted and cut, by opening them through a
 * client whose requests a fake site answers. A test installs a handler per API name in
 * `site_.api`, opens a list by its URL, reads it to the end or to an error, then compares titles,
 * warning text and recorded requests. Helpers build the JSON pages with predictable ids, so
 * expected counts can be worked out by hand. Table tests share one `site_` across their cases, so
 * those that count requests clear the record before opening the next list.
 */
#include "site/playlists.h"

#include <gtest/gtest.h>

#include "site/fake_site_test.h"

namespace indir {
namespace {

using namespace indir::testing;

class PlaylistsTest : public SiteTest {};

// Entries hidden on the site: one says so in a field, the others only in their titles, which
// come in the language asked (Turkish here).
TEST_F(PlaylistsTest, ReadsPlaylistsPageByPage) {
  // This title is matched against `words.hidden_entries` in the settings, as a whole string, so
  // the words in use must contain exactly this text for the entry to be skipped. The lockup below
  // is caught the same way.
  Json deleted = video_renderer("ddddddddddd");
  deleted["playlistVideoRenderer"]["title"] = {{"simpleText", "[Silinmiş video]"}};
  Json hidden = lockup("hhhhhhhhhhh");
  hidden["lockupViewModel"]["metadata"]["lockupMetadataViewModel"]["title"]["content"] =
      "[Özel video]";
  // Unlike the two above, its title gives nothing away; only the `isPlayable` field keeps it out
  // of the videos handed out.
  Json unplayable = video_renderer("uuuuuuuuuuu");
  unplayable["playlistVideoRenderer"]["isPlayable"] = false;
  std::map<std::string, HttpResponse> pages = {
      {"", first_page(Json::array({video_renderer("aaaaaaaaaaa"), lockup("bbbbbbbbbbb"), deleted,
                                   hidden, token_entry(0, "P2")}))},
      {"P2", next_page(Json::array({lockup("ccccccccccc"), video_renderer("aaaaaaaaaaa"),
                                    unplayable, token_entry(1, "P3")}))},
      {"P3", next_page(Json::array({video_renderer("eeeeeeeeeee"), token_entry(2, "P4")}))},
      {"P4", next_page(Json::array({lockup("fffffffffff")}))},
  };
  // The pages are keyed by continuation token. The first request carries a browse id and no token,
  // which selects the "" entry; a token the list should not ask for makes `at` throw instead of
  // passing unnoticed. The map is captured by reference, so it has to outlive the draining below.
  site_.api["browse"] = [&pages](const HttpRequest& r) {
    return pages.at(find_string(parse_json(r.body), {"continuation"}));
  };
  site_.api["player"] = any_video_player();
  auto playlist = client().open_playlist("https://www.youtube.com/playlist?list=PLabc");
  EXPECT_EQ(playlist->title(), "Liste");
  // Filled with the number of browse calls made by the time each video comes out. The first page
  // yields two videos, hence 1, 1; the second yields only "ccccccccccc", since its other entries
  // are a repeat and an unplayable one, hence a single 2.
  std::vector<std::size_t> browse_calls;
  EXPECT_EQ(
      drain(*playlist, site_, &browse_calls),
      (std::vector<std::string>{"Başlık aaaaaaaaaaa", "Başlık bbbbbbbbbbb", "Başlık ccccccccccc",
                                "Başlık eeeeeeeeeee", "Başlık fffffffffff"}));
  // Each page is asked for only when the previous one is used up.
  EXPECT_EQ(browse_calls, (std::vector<std::size_t>{1, 1, 2, 3, 4}));
  const auto browses = site_.calls_to("/browse");
  const Json first = parse_json(browses.at(0).body);
  EXPECT_EQ(find_string(first, {"browseId"}), "VLPLabc");
  EXPECT_EQ(find_string(first, {"context", "client", "clientName"}), "BROWSER");
  EXPECT_EQ(FakeSite::header_of(browses.at(0), "Origin"), "https://www.youtube.com");
}

// In the second case the pages add 1, 0, 1, 0 and 0 new videos. The third page resets the run of
// empty ones, so reading stops after the fifth call; without that reset it would stop after the
// fourth. In the first case the second page's video is still kept, because `take` queues entries
// before it looks at the token.
TEST_F(PlaylistsTest, PlaylistEndsOnARepeatedTokenOrEmptyPages) {
  struct {
    const char* name;
    std::vector<HttpResponse> pages;
    std::size_t browse_calls;
  } cases[] = {
      {"repeated token",
       {first_page(Json::array({video_renderer("aaaaaaaaaaa"), token_entry(0, "SAME")})),
        next_page(Json::array({video_renderer("bbbbbbbbbbb"), token_entry(2, "SAME")}))},
       2},
      {"pages with nothing new",
       {first_page(Json::array({video_renderer("aaaaaaaaaaa"), token_entry(0, "T1")})),
        next_page(Json::array({video_renderer("aaaaaaaaaaa"), token_entry(0, "T2")})),
        next_page(Json::array({video_renderer("bbbbbbbbbbb"), token_entry(0, "T3")})),
        next_page(Json::array({token_entry(0, "T4")})),
        next_page(Json::array({video_renderer("bbbbbbbbbbb"), token_entry(0, "T5")}))},
       5},
  };
  site_.api["player"] = any_video_player();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    site_.requests.clear();
    site_.api["browse"] = FakeSite::script(c.pages);
    auto playlist = client().open_playlist("https://www.youtube.com/playlist?list=PLabc");
    EXPECT_EQ(drain(*playlist, site_).size(), 2u);
    EXPECT_EQ(site_.calls_to("/browse").size(), c.browse_calls);
  }
}

// The refusal here arrives with status 200 and an alert in the body, so it is found while reading
// the page, and the message names no HTTP status. The first page is read in the constructor, so
// `open_playlist` itself throws.
TEST_F(PlaylistsTest, PlaylistErrorsQuoteTheSite) {
  site_.api["browse"] = FakeSite::script({json_response(
      200, {{"alerts",
             Json::array({{{"alertRenderer",
                            {{"type", "ERROR"},
                             {"text", {{"simpleText", "The playlist does not exist."}}}}}}})}})});
  try {
    client().open_playlist("https://www.youtube.com/playlist?list=PLnope");
    ADD_FAILURE() << "no exception";
  } catch (const SiteError& e) {
    EXPECT_STREQ(e.what(),
                 "oynatma listesi açılamadı (sitenin dediği: \"The playlist does not exist.\")");
  }
}

// `count` playlist entries with ids numbered from `first`; `unavailable` of them deleted.
Json numbered_entries(int first, int count, int unavailable = 0) {
  Json items = Json::array();
  for (int i = first; i < first + count; ++i) {
    // Adding 100,000,000 and dropping the leading 1 pads the number to eight digits: 7 becomes
    // "vid00000007", eleven characters like the other ids here. This holds for `i` below
    // 100,000,000.
    items.push_back(video_renderer("vid" + std::to_string(100'000'000 + i).substr(1)));
    if (i - first < unavailable) items.back()["playlistVideoRenderer"]["isPlayable"] = false;
  }
  return items;
}

// Takes the items by value, so the caller's array is left without the token entry.
Json with_token(Json items, const std::string& token) {
  items.push_back(token_entry(2, token));
  return items;
}

// The first page of `items` whose header states `stated` ("" for no header).
HttpResponse first_page_stating(const std::string& stated, Json items) {
  HttpResponse page = first_page(std::move(items));
  if (stated.empty()) return page;
  Json body = parse_json(page.body);
  // Replaces whatever header the page had, so the stated count comes from this text alone.
  body["header"] = {{"playlistHeaderRenderer", {{"numVideosText", {{"simpleText", stated}}}}}};
  page.body = body.dump();
  return page;
}

// Repeats the text of a constant private to playlists.cpp; the two must change together.
constexpr char kStale[] = "indir'in siteye bildirdiği web istemcisi sürümü eskimiş olabilir";

// The tolerated gap is the larger of 2 and a twentieth of the stated count. For 60 that is 3, so
// 57 found passes and 56 warns; for 10 it is 2, so 8 passes and 7 warns. What counts is distinct
// listed entries, not videos handed out: the list of 30 yields only 17 playable videos yet gives
// no warning.
TEST_F(PlaylistsTest, WarnsWhenAPlaylistEndsClearlyShortOfItsCount) {
  struct {
    const char* name;
    std::vector<HttpResponse> pages;
    std::string shortfall;
  } cases[] = {
      {"stopped at 200 of 250",
       {first_page_stating("250 video", with_token(numbered_entries(0, 100), "P2")),
        next_page(numbered_entries(100, 100))},
       "Uyarı: listede 250 video olduğu yazıyor ama 200 tanesi bulundu; " + std::string(kStale) +
           "."},
      {"a large count, in English",
       {first_page_stating("1,234 videos", numbered_entries(0, 100))},
       "Uyarı: listede 1.234 video olduğu yazıyor ama 100 tanesi bulundu; " + std::string(kStale) +
           "."},
      {"within five percent", {first_page_stating("60 video", numbered_entries(0, 57))}, ""},
      {"just beyond five percent",
       {first_page_stating("60 video", numbered_entries(0, 56))},
       "Uyarı: listede 60 video olduğu yazıyor ama 56 tanesi bulundu; " + std::string(kStale) +
           "."},
      {"two short of a small list", {first_page_stating("10 video", numbered_entries(0, 8))}, ""},
      {"three short of a small list",
       {first_page_stating("10 video", numbered_entries(0, 7))},
       "Uyarı: listede 10 video olduğu yazıyor ama 7 tanesi bulundu; " + std::string(kStale) + "."},
      {"unavailable entries count",
       {first_page_stating("30 video", with_token(numbered_entries(0, 20, 8), "P2")),
        next_page(numbered_entries(20, 10, 5))},
       ""},
      {"repeated entries count once",
       {first_page_stating("40 video", with_token(numbered_entries(0, 20), "P2")),
        next_page(numbered_entries(0, 20))},
       "Uyarı: listede 40 video olduğu yazıyor ama 20 tanesi bulundu; " + std::string(kStale) +
           "."},
      {"more than stated", {first_page_stating("3 video", numbered_entries(0, 5))}, ""},
      {"count unknown", {first_page_stating("", numbered_entries(0, 5))}, ""},
  };
  site_.api["player"] = any_video_player();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    site_.api["browse"] = FakeSite::script(c.pages);
    auto playlist = client().open_playlist("https://www.youtube.com/playlist?list=PLabc");
    // Needed before the check: `shortfall` returns "" until the last page is read and the queue is
    // empty.
    drain(*playlist, site_);
    EXPECT_EQ(playlist->shortfall(), c.shortfall);
  }
}

// Only a 400 adds the progress and the stale version hint; the 404 case keeps the plain message.
// Progress is left out when the first page fails, as nothing is stated or listed yet. In the
// second case 97 videos come out while the message says 100, because the three unavailable entries
// are listed but not handed out.
TEST_F(PlaylistsTest, RefusedPagesSayHowFarTheListGot) {
  const HttpResponse invalid = json_response(
      400, {{"error", {{"code", 400}, {"message", "Request contains an invalid argument."}}}});
  struct {
    const char* name;
    std::vector<HttpResponse> pages;
    std::size_t videos_before;
    std::string message;
  } cases[] = {
      {"first page",
       {kOutdated},
       0,
       "oynatma listesi açılamadı (HTTP 400); " + std::string(kStale)},
      {"a later page of a list with a count",
       {first_page_stating("250 video", with_token(numbered_entries(0, 100, 3), "P2")), invalid},
       97,
       "oynatma listesinin devamı açılamadı (HTTP 400) (sitenin dediği: \"Request contains an "
       "invalid argument.\"); listede 250 video olduğu yazıyor ama 100 tanesi bulundu; " +
           std::string(kStale)},
      {"a later page of a list without one",
       {first_page_stating("", with_token(numbered_entries(0, 2), "P2")), kOutdated},
       2,
       "oynatma listesinin devamı açılamadı (HTTP 400); şu ana dek 2 video bulundu; " +
           std::string(kStale)},
      {"other refusals are unchanged",
       {first_page_stating("250 video", with_token(numbered_entries(0, 2), "P2")),
        json_response(404, Json::object())},
       2,
       "oynatma listesinin devamı açılamadı (HTTP 404)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    site_.api["browse"] = FakeSite::script(c.pages);
    // Declared outside the `try` so the count survives the exception. Videos of the pages before
    // the refused one are still handed out, since the next page is requested only once the queue
    // is empty.
    std::size_t videos = 0;
    try {
      auto playlist = client().open_playlist("https://www.youtube.com/playlist?list=PLabc");
      while (playlist->next_video()) ++videos;
      ADD_FAILURE() << "no exception";
    } catch (const SiteError& e) {
      EXPECT_EQ(e.what(), c.message);
    }
    EXPECT_EQ(videos, c.videos_before);
  }
}

// A mix answer of 20 new videos after `after`, counting on from it.
HttpResponse mix_page(int start) {
  // Ids run from `start` to `start` + 19 inclusive, so passing the number of the previous page's
  // last video makes the first entry a repeat.
  Json contents = Json::array();
  for (int i = start; i < start + 20; ++i) {
    // Three letters, eight digits and the terminating null fill the twelve bytes exactly.
    char id[12];
    std::snprintf(id, sizeof id, "mix%08d", i);
    contents.push_back(
        {{"playlistPanelVideoRenderer", {{"videoId", id}, {"title", {{"simpleText", id}}}}}});
  }
  return json_response(
      200, {{"contents",
             {{"twoColumnWatchNextResults",
               {{"playlist", {{"playlist", {{"title", "Mix - X"}, {"contents", contents}}}}}}}}}});
}

// The three answers hold 0 to 19, 19 to 38 and 38 to 57. They add 20, 19 and 11 new videos, the
// last stopped at the cap of 50, which makes 49 the final number and 3 the number of calls.
TEST_F(PlaylistsTest, MixesAreCappedAndFollowTheirLastVideo) {
  struct {
    std::string url;
    std::string first_video;  // asked in the first call; "" for none
  } cases[] = {
      {"https://www.youtube.com/watch?v=dQw4w9WgXcQ&list=RDdQw4w9WgXcQ", kId},
      {"https://www.youtube.com/playlist?list=RDdQw4w9WgXcQ", ""},
  };
  site_.api["player"] = any_video_player();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    site_.requests.clear();
    site_.api["next"] = [](const HttpRequest& r) {
      // No video id, or the one from the URL, means the first call and starts at 0; otherwise the
      // digits after "mix" give the start, read as decimal despite their leading zeros.
      const std::string after = find_string(parse_json(r.body), {"videoId"});
      // Each page overlaps the previous one by its last video, as the site does.
      return mix_page(after.empty() || after == kId ? 0 : std::stoi(after.substr(3)));
    };
    auto playlist = client().open_playlist(c.url);
    EXPECT_EQ(playlist->title(), "Mix - X");
    const auto titles = drain(*playlist, site_);
    // An assertion that ends the test, because `back()` on an empty list would be undefined.
    ASSERT_EQ(titles.size(), 50u);
    EXPECT_EQ(titles.back(), "Başlık mix00000049");
    EXPECT_EQ(playlist->shortfall(), "") << "a mix has no count to fall short of";
    const auto nexts = site_.calls_to("/next");
    ASSERT_EQ(nexts.size(), 3u);
    EXPECT_EQ(find_string(parse_json(nexts[0].body), {"videoId"}), c.first_video);
    EXPECT_EQ(find_string(parse_json(nexts[0].body), {"playlistId"}), "RDdQw4w9WgXcQ");
    EXPECT_EQ(find_string(parse_json(nexts[1].body), {"videoId"}), "mix00000019");
  }
}

// A site that keeps giving pages of new videos is followed only a little past the count the
// list states, and never past the table's cap; the videos found so far are all handed out.
TEST_F(PlaylistsTest, AListWhosePagesNeverEndIsCut) {
  struct {
    const char* name;
    std::string stated;
    std::size_t cap;
    std::size_t videos;
    std::string warning;
  } cases[] = {
      {"a small count, by 50", "30 video", 20'000, 80,
       "Uyarı: listede 30 video olduğu yazıyor ama sayfaları bitmek bilmiyor; ilk 80 video "
       "alındı, gerisi bırakıldı."},
      {"a large count, by a tenth", "1.000 video", 20'000, 1'100,
       "Uyarı: listede 1.000 video olduğu yazıyor ama sayfaları bitmek bilmiyor; ilk 1.100 video "
       "alındı, gerisi bırakıldı."},
      {"no count: the table's cap", "", 250, 250,
       "Uyarı: liste bitmek bilmiyor; ilk 250 video alındı, gerisi bırakıldı."},
      {"a count past the cap", "50.000 video", 250, 250,
       "Uyarı: listede 50.000 video olduğu yazıyor ama sayfaları bitmek bilmiyor; ilk 250 video "
       "alındı, gerisi bırakıldı."},
  };
  site_.api["player"] = any_video_player();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Set before opening, since the constructor already applies the cap to the first page.
    settings_.max_playlist_videos = c.cap;
    site_.requests.clear();
    // Shared so that copies of the handler advance one counter; a new one per case restarts the
    // pages at 0.
    auto pages = std::make_shared<int>(0);
    site_.api["browse"] = [pages, &c](const HttpRequest&) {
      const int page = (*pages)++;
      // Ids and tokens never repeat from page to page, so neither a repeated token nor empty pages
      // can end the list, only the cap.
      Json items = with_token(numbered_entries(page * 100, 100), "P" + std::to_string(page + 1));
      return page == 0 ? first_page_stating(c.stated, items) : next_page(items);
    };
    auto playlist = client().open_playlist("https://www.youtube.com/playlist?list=PLabc");
    EXPECT_EQ(drain(*playlist, site_).size(), c.videos);
    EXPECT_EQ(playlist->shortfall(), c.warning);
    // Videos divided by 100, rounded up: 80 takes 1 call, 250 takes 3 and 1,100 takes 11, so no
    // page is requested once the cap is reached.
    EXPECT_EQ(site_.calls_to("/browse").size(), (c.videos + 99) / 100);
  }
}
}  // namespace
}  // namespace indir
