/*
 * Feeds small hand-written site answers to the JSON readers and compares what comes out: player
 * answers, first playlist pages, continuation pages, mix pages and the quoting of site messages.
 * Most tests loop over a table of cases that pairs an input with the expected result, so a new
 * shape of answer is usually one more row. The input goes through parse_json, which throws on bad
 * text, or through parse_answer, which also applies depth and value limits and gives null for text
 * that is not JSON. The last tests cover answers that are too large, too deep, unreadable, or that
 * carry ids, tokens and visitor values the readers must leave out.
 */
#include "site/site_json.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/errors.h"

namespace indir {
namespace {

// "itag:ext:P|A:label:length" per format, joined by spaces.
std::string summary(const std::vector<SiteFormat>& formats) {
  // One string per answer lets a single comparison cover the order, the fields and the absence of
  // dropped formats. An empty label leaves two colons side by side, as in "251:webm:A::777".
  std::string out;
  for (const SiteFormat& f : formats) {
    if (!out.empty()) out += ' ';
    // content_length is optional, so an unknown size prints as "?" and cannot be mistaken for a
    // number.
    out += std::to_string(f.itag) + ":" + f.extension + ":" + (f.progressive ? "P" : "A") + ":" +
           f.resolution + ":" + (f.content_length ? std::to_string(*f.content_length) : "?");
  }
  return out;
}

// Flattens a page's usable entries to "id=title" pairs in page order, so a missing, extra or
// reordered entry shows up in one comparison. It does not cover listed_ids, which also holds
// unavailable entries.
std::string ids(const ListPage& page) {
  std::string out;
  for (const ListEntry& e : page.entries)
    out += (out.empty() ? "" : " ") + e.video_id + "=" + e.title;
  return out;
}

// A path mixes object keys and array indexes. A step that does not fit the value it meets gives
// nullptr, or "" from find_string, so readers can probe answers of unknown shape without checking
// types first.
TEST(SiteJson, FindPathNeverThrows) {
  const Json doc = parse_json(R"({"a": [{"b": "x"}, 3], "n": null})");
  EXPECT_EQ(find_string(doc, {"a", 0, "b"}), "x");
  // The array has two elements, so index 2 is the first one out of range.
  EXPECT_EQ(find_path(doc, {"a", 2}), nullptr);
  EXPECT_EQ(find_path(doc, {"a", "b"}), nullptr);     // key into an array
  EXPECT_EQ(find_path(doc, {"a", 1, "b"}), nullptr);  // key into a number
  EXPECT_EQ(find_string(doc, {"a", 1}), "");          // not a string
  // The key exists but holds null, and stepping into null counts as not found.
  EXPECT_EQ(find_path(doc, {"n", 0}), nullptr);
  // Text that cannot be parsed does throw here, unlike in parse_answer, which turns it into a null
  // value.
  EXPECT_THROW(parse_json("{not json"), SiteError);
}

// In the first case itag 18 keeps 12345 because contentLength wins over the clen=999 in its
// address, and 251 has no contentLength, so clen=777 is used. Itags 17 and 140 drop out for want
// of a url, and "22" because its itag is a string. Formats come before adaptive ones in the
// result, marked P and A.
TEST(SiteJson, MapsPlayerAnswers) {
  struct {
    const char* name;
    std::string json;
    std::string status;
    std::string reason;
    std::string formats;
  } cases[] = {
      {"formats then adaptive, unusable entries left out",
       R"({"playabilityStatus": {"status": "OK"},
           "videoDetails": {"videoId": "dQw4w9WgXcQ", "title": "Şarkı", "author": "Kanal"},
           "responseContext": {"visitorData": "Cgt2aXNpdG9y"},
           "streamingData": {
             "formats": [
               {"itag": 18, "url": "https://r1.googlevideo.com/videoplayback?itag=18&clen=999",
                "mimeType": "video/mp4; codecs=\"avc1.42001E, mp4a.40.2\"", "qualityLabel": "360p",
                "contentLength": "12345"},
               {"itag": 17, "signatureCipher": "s=abc&url=https%3A%2F%2Fx"}],
             "adaptiveFormats": [
               {"itag": 137, "url": "https://r1.googlevideo.com/videoplayback?itag=137",
                "mimeType": "video/mp4; codecs=\"avc1.640028\"", "qualityLabel": "1080p"},
               {"itag": 251, "url": "https://r1.googlevideo.com/videoplayback?clen=777&itag=251",
                "mimeType": "audio/webm; codecs=\"opus\""},
               {"itag": 140, "mimeType": "audio/mp4"},
               {"itag": "22", "url": "https://r1.googlevideo.com/x"}]}})",
       "OK", "", "18:mp4:P:360p:12345 137:mp4:A:1080p:? 251:webm:A::777"},
      {"clen when contentLength is missing or malformed",
       R"({"playabilityStatus": {"status": "OK"}, "streamingData": {"formats": [
           {"itag": 18, "url": "https://a.googlevideo.com/v?clen=4242", "mimeType": "video/mp4",
            "contentLength": "12x"}]}})",
       "OK", "", "18:mp4:P::4242"},
      {"a zero size is no size",
       R"({"playabilityStatus": {"status": "OK"}, "streamingData": {"formats": [
           {"itag": 18, "url": "https://a.googlevideo.com/v?clen=0", "mimeType": "video/mp4",
            "contentLength": "0"}]}})",
       "OK", "", "18:mp4:P::?"},
      {"reason", R"({"playabilityStatus": {"status": "ERROR", "reason": "This video is private"}})",
       "ERROR", "This video is private", ""},
      {"messages",
       R"({"playabilityStatus": {"status": "UNPLAYABLE", "messages": ["Not here", "x"]}})",
       "UNPLAYABLE", "Not here", ""},
      {"error screen runs and subreason",
       R"({"playabilityStatus": {"status": "LOGIN_REQUIRED", "errorScreen": {
           "playerErrorMessageRenderer": {
             "reason": {"runs": [{"text": "Sign in to confirm "}, {"text": "you're not a bot"}]},
             "subreason": {"simpleText": "This helps protect our community."}}}}})",
       "LOGIN_REQUIRED", "Sign in to confirm you're not a bot - This helps protect our community.",
       ""},
      {"streamingData of the wrong type",
       R"({"playabilityStatus": {"status": "OK"}, "streamingData": {"formats": {"itag": 18}}})",
       "OK", "", ""},
  };
  for (const auto& c : cases) {
    // Adds the case's name to the message of a failing check inside this loop turn, since the
    // checks themselves do not say which row they belong to.
    SCOPED_TRACE(c.name);
    const PlayerAnswer answer = read_player(parse_json(c.json));
    EXPECT_EQ(answer.status, c.status);
    // The reason can come from several places: the plain field, the first of the messages, or the
    // error screen, where the text runs are joined and the subreason follows after " - ".
    EXPECT_EQ(answer.reason, c.reason);
    // A streamingData part of the wrong type must end up as an empty list here, not as an
    // exception.
    EXPECT_EQ(summary(answer.formats), c.formats);
  }
  // Uses the row by position: the first case is the one with videoDetails, so it has to stay first
  // in the table.
  const PlayerAnswer first = read_player(parse_json(cases[0].json));
  EXPECT_EQ(first.title, "Şarkı");
  EXPECT_EQ(first.author, "Kanal");
}

// The status is the one part a player answer cannot do without. It is missing, under a number,
// under an array root, or itself a number here, and each must raise SiteError instead of passing
// as an empty answer.
TEST(SiteJson, PlayerAnswerWithoutStatusIsAClearError) {
  for (const char* json : {R"({})", R"({"playabilityStatus": 3})", R"([1, 2])",
                           R"({"playabilityStatus": {"status": 5}})"}) {
    EXPECT_THROW(read_player(parse_json(json)), SiteError) << json;
  }
}

// What telling a joinable picture and sound stream apart takes: type, codecs, dimensions.
TEST(SiteJson, ReadsTheMediaTypeCodecsAndSizeOfAFormat) {
  struct {
    const char* name;
    // Holds bare JSON members without a leading comma, because the text they are appended to
    // already ends in one.
    std::string fields;  // added to an adaptive entry that has itag and url
    std::string media_type, codecs;
    // Zero stands for an unknown dimension: the rows without a width or height expect 0, and so
    // does the one whose width is the string "640".
    int width, height;
  } cases[] = {
      {"picture", R"("mimeType": "video/mp4; codecs=\"avc1.4d401e\"", "width": 640, "height": 360)",
       "video/mp4", "avc1.4d401e", 640, 360},
      {"two codecs, spaces", R"("mimeType": " video/mp4 ;codecs=\"avc1.42001E, mp4a.40.2\" ")",
       "video/mp4", "avc1.42001E, mp4a.40.2", 0, 0},
      {"unquoted codecs", R"("mimeType": "audio/mp4; codecs=mp4a.40.2")", "audio/mp4", "mp4a.40.2",
       0, 0},
      {"no codecs, sizes as strings", R"("mimeType": "audio/webm", "width": "640")", "audio/webm",
       "", 0, 0},
      {"no mimeType", R"("height": 360)", "", "", 0, 360},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The two raw literals join into one before c.fields is added. The fixed itag and url make the
    // entry usable, so that only the spliced fields differ between rows.
    const std::string json =
        R"({"playabilityStatus": {"status": "OK"}, "streamingData": {"adaptiveFormats": [)"
        R"({"itag": 134, "url": "https://a.googlevideo.com/v", )" +
        c.fields + "}]}}";
    const PlayerAnswer answer = read_player(parse_json(json));
    // ASSERT leaves the test at once, which matters because the lines below index formats[0] and
    // would read past an empty list.
    ASSERT_EQ(answer.formats.size(), 1u);
    EXPECT_EQ(answer.formats[0].media_type, c.media_type);
    EXPECT_EQ(answer.formats[0].codecs, c.codecs);
    EXPECT_EQ(answer.formats[0].width, c.width);
    EXPECT_EQ(answer.formats[0].height, c.height);
  }
}

// The three places the next-page token has lived, the two entry shapes, and
// a sidebar lockup that is not part of the list. Deleted and private entries say so in fields,
// whatever the language of their titles.
constexpr char kFirstPage[] = R"({
  "responseContext": {"visitorData": "VISITOR"},
  "metadata": {"playlistMetadataRenderer": {"title": "Liste"}},
  "header": {"pageHeaderRenderer": {"pageTitle": "not this"}},
  "contents": {"twoColumnBrowseResultsRenderer": {
    "tabs": [{"tabRenderer": {"content": {"sectionListRenderer": {"contents": [
      {"itemSectionRenderer": {"contents": [{"playlistVideoListRenderer": {"contents": [
        {"playlistVideoRenderer": {"videoId": "aaaaaaaaaaa", "title": {"runs": [{"text": "A"}]},
                                   "isPlayable": true}},
        {"playlistVideoRenderer": {"videoId": "ddddddddddd",
                                   "title": {"runs": [{"text": "[Silinmiş video]"}]},
                                   "unplayableText": {"simpleText": "Bu video kullanılamıyor"}}},
        {"playlistVideoRenderer": {"videoId": "ppppppppppp", "title": {"simpleText": "[Özel video]"},
                                   "isPlayable": false}},
        {"playlistVideoRenderer": {"videoId": "uuuuuuuuuuu", "title": {"simpleText": "U"},
                                   "isPlayable": false}},
        {"lockupViewModel": {"contentType": "LOCKUP_CONTENT_TYPE_VIDEO", "contentId": "bbbbbbbbbbb",
          "metadata": {"lockupMetadataViewModel": {"title": {"content": "B"}}}}},
        {"lockupViewModel": {"contentType": "LOCKUP_CONTENT_TYPE_PLAYLIST", "contentId": "PLother",
          "metadata": {"lockupMetadataViewModel": {"title": {"content": "other"}}}}},
        {"playlistVideoRenderer": {"videoId": "ccccccccccc", "title": {"simpleText": "C"}}},
        TOKEN_ENTRY
      ]}}]}}]}}}}],
    "secondaryContents": {"lockupViewModel": {"contentType": "LOCKUP_CONTENT_TYPE_VIDEO",
      "contentId": "sssssssssss", "metadata": {"lockupMetadataViewModel": {"title": {"content": "S"}}}}}
  }}})";

// Fills the marker in kFirstPage, which is not valid JSON until this is done. The 11 is the length
// of "TOKEN_ENTRY" and must change along with the marker.
std::string with_token_entry(const std::string& entry) {
  std::string page = kFirstPage;
  page.replace(page.find("TOKEN_ENTRY"), 11, entry);
  return page;
}

// Only the last item of the page differs between rows, so the same entries must be read wherever
// the token sits. In the command executor row the token is in the second command, so the search
// must go on past the first.
TEST(SiteJson, ReadsFirstPlaylistPageWithEveryTokenPlacement) {
  struct {
    const char* name;
    std::string entry;
    std::string token;
  } cases[] = {
      {"old", R"({"continuationItemRenderer": {"continuationEndpoint": {
          "continuationCommand": {"token": "T1", "request": "X"}}}})",
       "T1"},
      {"command executor", R"({"continuationItemRenderer": {"continuationEndpoint": {
          "commandExecutorCommand": {"commands": [{"signalAction": {}},
            {"continuationCommand": {"token": "T2"}}]}}}})",
       "T2"},
      {"view model", R"({"continuationItemViewModel": {"continuationCommand": {"innertubeCommand":
          {"continuationCommand": {"token": "T3"}}}}})",
       "T3"},
      {"last page", R"({"somethingElse": {}})", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ListPage page = read_playlist_page(parse_json(with_token_entry(c.entry)));
    EXPECT_EQ(page.title, "Liste");
    // The playlist lockup, the sidebar lockup and the entries marked unplayable are left out. "U"
    // has an ordinary title, so it is isPlayable being false that excludes it.
    EXPECT_EQ(ids(page), "aaaaaaaaaaa=A bbbbbbbbbbb=B ccccccccccc=C");
    // Unavailable entries count towards the playlist's stated count, so they are listed.
    EXPECT_EQ(page.listed_ids,
              (std::vector<std::string>{"aaaaaaaaaaa", "ddddddddddd", "ppppppppppp", "uuuuuuuuuuu",
                                        "bbbbbbbbbbb", "ccccccccccc"}));
    // The last page expects "", which PlaylistReader::take() treats as the end of the list.
    EXPECT_EQ(page.continuation, c.token);
  }
}

// A count is taken only from a whole number, a space and the word video or videos, in either case
// of letters. "1.234 video" is 1234, but "1.5 video" and "1.2345 video" are refused because a
// group after a separator needs three digits, and "1.234,567 video" because it mixes separators.
// No-break spaces count as spaces. A number too large for the type is unknown, not wrapped around.
TEST(SiteJson, ReadsTheVideoCountStrictly) {
  // An empty optional, kept apart from a count of 0: "0 video" is a stated count, while a text
  // without one leaves PlaylistReader with nothing to compare against.
  const std::optional<std::size_t> unknown;
  struct {
    std::string text;
    std::optional<std::size_t> count;
  } cases[] = {
      {"250 video", 250},
      {"250 videos", 250},
      {"1 video", 1},
      {"0 video", 0},
      {"1.234 video", 1234},
      {"1,234 videos", 1234},
      {"1.234.567 video", 1234567},
      {"1234 video", 1234},
      {"250\xC2\xA0video", 250},
      {"250\xE2\x80\xAFvideo", 250},
      {"12 Video", 12},
      {"Herkese açık · 42 video · 3 gün önce güncellendi", 42},
      {"3.456 görüntüleme · 42 video", 42},
      {"Oynatma listesi", unknown},
      {"12.345 görüntüleme", unknown},
      {"", unknown},
      {"video", unknown},
      {"250video", unknown},
      {"250 videolar", unknown},
      {"250 videoizle", unknown},
      {"1.5 video", unknown},
      {"12,34 video", unknown},
      {"1234.567 video", unknown},
      {"1.2345 video", unknown},
      {"1.234,567 video", unknown},
      {"250. video", unknown},
      {"v2 video", unknown},
      {"-3 video", unknown},
      {"2,5 B video", unknown},
      {"99999999999999999999999 video", unknown},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_video_count(c.text), c.count) << c.text;
  }
}

// The text runs are joined before the count is read, so "250" and " videos" give 250. In the newer
// header the parts are tried until one reads as a video count: "12.345 görüntüleme" is passed over
// and "87 video" gives 87.
TEST(SiteJson, ReadsTheStatedCountWhereverTheFirstPageHasIt) {
  struct {
    const char* name;
    // Each row carries an empty "contents", because an answer without it is refused as not being a
    // playlist before its count could be checked.
    std::string answer;
    std::optional<std::size_t> count;
  } cases[] = {
      {"older header", R"({"contents": {}, "header": {"playlistHeaderRenderer": {
          "numVideosText": {"runs": [{"text": "250"}, {"text": " videos"}]}}}})",
       250},
      {"older sidebar", R"({"contents": {}, "sidebar": {"playlistSidebarRenderer": {"items": [
          {"playlistSidebarPrimaryInfoRenderer": {"stats": [{"runs": [{"text": "1.234"},
            {"text": " video"}]}, {"simpleText": "5 görüntüleme"}]}}]}}})",
       1234},
      {"newer header, among other parts", R"({"contents": {}, "header": {"pageHeaderRenderer": {
          "content": {"pageHeaderViewModel": {"metadata": {"contentMetadataViewModel": {
            "metadataRows": [
              {"metadataParts": [{"text": {"content": "Kanal"}}]},
              {"metadataParts": [{"text": {"content": "Herkese açık"}},
                                 {"text": {"content": "12.345 görüntüleme"}},
                                 {"text": {"content": "87 video"}}]}]}}}}}}})",
       87},
      {"header without a count", R"({"contents": {}, "header": {"playlistHeaderRenderer": {
          "numVideosText": {"simpleText": "Oynatma listesi"}}}})",
       std::nullopt},
      {"nowhere", R"({"contents": {}})", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_playlist_page(parse_json(c.answer)).stated, c.count) << c.name;
  }
}

// The page header's title is preferred to the microformat one, and a title that is not text counts
// as absent. kFirstPage adds the step before these: its metadata title wins over its pageTitle.
TEST(SiteJson, PlaylistTitleFallsBackInOrder) {
  struct {
    std::string answer;
    std::string title;
  } cases[] = {
      {R"({"contents": {}, "header": {"pageHeaderRenderer": {"pageTitle": "H1"}},
           "microformat": {"microformatDataRenderer": {"title": "M"}}})",
       "H1"},
      {R"({"contents": {}, "header": {"playlistHeaderRenderer": {"title": {"simpleText": "H2"}}}})",
       "H2"},
      {R"({"contents": {}, "microformat": {"microformatDataRenderer": {"title": "M"}}})", "M"},
      {R"({"contents": {}, "metadata": {"playlistMetadataRenderer": {"title": 7}}})", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_playlist_page(parse_json(c.answer)).title, c.title) << c.answer;
  }
}

// An alert of type ERROR is quoted even when the answer has contents and a harmless alert comes
// first. An INFO alert is quoted when there are no contents to read. With no alert at all, the
// message is a fixed sentence.
TEST(SiteJson, PlaylistErrorsQuoteTheSite) {
  struct {
    std::string answer;
    std::string message;
  } cases[] = {
      {R"({"alerts": [{"alertRenderer": {"type": "INFO", "text": {"simpleText": "fine"}}},
                      {"alertWithButtonRenderer": {"type": "ERROR",
                        "text": {"simpleText": "The playlist does not exist."}}}],
           "contents": {}})",
       "oynatma listesi açılamadı (sitenin dediği: \"The playlist does not exist.\")"},
      {R"({"alerts": [{"alertRenderer": {"type": "INFO", "text": {"runs": [{"text": "Gizli"}]}}}]})",
       "oynatma listesi açılamadı (sitenin dediği: \"Gizli\")"},
      {R"({"responseContext": {}})", "sitenin cevabında oynatma listesi yok"},
  };
  for (const auto& c : cases) {
    try {
      read_playlist_page(parse_json(c.answer));
      // Reached only when nothing was thrown. ADD_FAILURE records a failure without throwing, so
      // the loop goes on to the next row.
      ADD_FAILURE() << "no exception: " << c.answer;
    } catch (const SiteError& e) {
      EXPECT_EQ(e.what(), c.message);
    }
  }
}

// Entries arrive under an append or a reload action, and actions without items are skipped, as in
// the reload row. An answer of an unexpected shape gives an empty page without a token, which ends
// a playlist, and not an error.
TEST(SiteJson, ReadsContinuationPages) {
  struct {
    const char* name;
    std::string answer;
    std::string ids;
    std::string token;
  } cases[] = {
      {"append", R"({"onResponseReceivedActions": [{"appendContinuationItemsAction": {
          "continuationItems": [
            {"lockupViewModel": {"contentType": "LOCKUP_CONTENT_TYPE_VIDEO", "contentId": "eeeeeeeeeee",
              "metadata": {"lockupMetadataViewModel": {"title": {"content": "E"}}}}},
            {"playlistVideoRenderer": {"videoId": "fffffffffff", "title": {"runs": [{"text": "F"}]}}},
            {"continuationItemViewModel": {"continuationCommand": {"innertubeCommand":
              {"continuationCommand": {"token": "NEXT"}}}}}]}}]})",
       "eeeeeeeeeee=E fffffffffff=F", "NEXT"},
      {"reload", R"({"onResponseReceivedActions": [{"clickTrackingParams": "x"},
          {"reloadContinuationItemsCommand": {"continuationItems": [
            {"playlistVideoRenderer": {"videoId": "ggggggggggg", "title": {"simpleText": "G"}}}]}}]})",
       "ggggggggggg=G", ""},
      {"nothing", R"({"onResponseReceivedActions": "odd"})", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ListPage page = read_playlist_continuation(parse_json(c.answer));
    EXPECT_EQ(ids(page), c.ids);
    EXPECT_EQ(page.continuation, c.token);
  }
}

// Panel items that are not videos, or that have no id, are skipped without spoiling the rest. An
// answer with no mix in it at all is an error, so that it cannot pass for an empty mix.
TEST(SiteJson, ReadsMixPages) {
  const ListPage page = read_mix_page(parse_json(R"({"contents": {"twoColumnWatchNextResults": {
      "playlist": {"playlist": {"title": "Mix - Şarkı", "contents": [
        {"playlistPanelVideoRenderer": {"videoId": "aaaaaaaaaaa", "title": {"simpleText": "A"}}},
        {"automixPreviewVideoRenderer": {}},
        {"playlistPanelVideoRenderer": {"videoId": "bbbbbbbbbbb", "title": {"runs": [{"text": "B"}]}}},
        {"playlistPanelVideoRenderer": {"title": {"simpleText": "no id"}}}]}}}}})"));
  EXPECT_EQ(page.title, "Mix - Şarkı");
  EXPECT_EQ(ids(page), "aaaaaaaaaaa=A bbbbbbbbbbb=B");
  EXPECT_THROW(read_mix_page(parse_json(R"({"contents": {}})")), SiteError);
}

// What a hostile or broken site may send must end in a clear failure, not in a crash (deep
// nesting runs recursive code out of stack) or in memory taken without bound.
TEST(SiteJson, ParseAnswerRefusesWhatWouldExhaustTheProgram) {
  // Builds `depth` openings around a single 1: nested(2, "[", "]") is "[[1]]". The text is made in
  // loops, so the test itself does not recurse.
  const auto nested = [](int depth, const std::string& open, const std::string& close) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += open;
    text += "1";
    for (int i = 0; i < depth; ++i) text += close;
    return text;
  };
  // The array starts with one 0 and gains kMaxJsonValues more, so it is over the limit even before
  // the array itself is counted.
  std::string many = "[0";
  for (std::size_t i = 0; i < kMaxJsonValues; ++i) many += ",0";
  many += "]";
  struct {
    const char* name;
    std::string body;
    // A fragment of the expected message, enough to tell the depth limit from the size limit
    // without fixing the whole wording.
    const char* failure;  // nullptr: parses
  } cases[] = {
      {"arrays 20,000 deep", nested(20'000, "[", "]"), "iç içe"},
      {"objects 20,000 deep", nested(20'000, R"({"a":)", "}"), "iç içe"},
      {"just past the limit", nested(kMaxJsonDepth + 1, "[", "]"), "iç içe"},
      {"at the limit", nested(kMaxJsonDepth, "[", "]"), nullptr},
      {"too many values", many, "büyük"},
      {"as many values as allowed", many.substr(0, many.size() - 5) + "]", nullptr},  // with []
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.failure == nullptr) {
      // A null result would mean the text was taken as not JSON, so the rows at the limit must
      // give a real value. The size row cuts five characters, ",0,0]", and closes the array again:
      // kMaxJsonValues - 1 zeros plus the array make exactly kMaxJsonValues.
      EXPECT_FALSE(parse_answer(c.body).is_null());
      continue;
    }
    try {
      parse_answer(c.body);
      ADD_FAILURE() << "parsed";
    } catch (const SiteError& e) {
      EXPECT_NE(std::string(e.what()).find(c.failure), std::string::npos) << e.what();
    }
  }
  // Text that is not JSON gives null and no exception. The readers depend on this to report an
  // unreadable answer in their own words.
  EXPECT_TRUE(parse_answer("<html>hata</html>").is_null());
}

// A value built deeper than any parsed answer can be is refused by the walks themselves.
TEST(SiteJson, PageWalksStopAtTheDepthLimit) {
  // Built in memory because parse_answer would refuse such text. Each turn wraps the previous
  // value in one more array, ending deeper than kMaxJsonDepth.
  Json deep = Json::array();
  for (int i = 0; i < kMaxJsonDepth + 10; ++i) deep = Json::array({deep});
  const Json page = {
      {"onResponseReceivedActions",
       Json::array({{{"appendContinuationItemsAction", {{"continuationItems", deep}}}}})}};
  // The nested arrays sit where the continuation's items belong, so the search for entries has to
  // descend into them and must stop with SiteError at the limit.
  EXPECT_THROW(read_playlist_continuation(page), SiteError);
}

TEST(SiteJson, AnswersThatAreNotJsonAreSaidToBeUnreadable) {
  // The readers return different types. Wrapping each in a function that drops its result lets one
  // loop run them all.
  for (const auto& read : std::vector<std::function<void(const Json&)>>{
           [](const Json& a) { read_player(a); }, [](const Json& a) { read_playlist_page(a); },
           [](const Json& a) { read_mix_page(a); }}) {
    try {
      // parse_answer gives null here without throwing, so the SiteError checked below comes from
      // the reader.
      read(parse_answer("<html>"));
      ADD_FAILURE() << "read";
    } catch (const SiteError& e) {
      EXPECT_EQ(e.what(), std::string(kUnreadableAnswer));
    }
  }
}

// Ids end up in requests and file names, tokens and visitor identities in requests and headers:
// what breaks their grammar is left out.
TEST(SiteJson, LeavesOutIdsTokensAndVisitorsThatBreakTheirGrammar) {
  // The explicit length keeps the NUL inside the string; built from the pointer alone, it would
  // end after the eight letters.
  const std::string nul_id("aaaaaaaa\0].mp4", 15);
  Json items = Json::array();
  // Only the two ids of eleven letters may survive. The others are too short, too long, or contain
  // characters such as NUL, dots and slashes.
  for (const std::string& id :
       {std::string("ggggggggggg"), nul_id, std::string("../../etc/x"), std::string("short"),
        std::string("hhhhhhhhhhhh"), std::string("iiiiiiiiiii")}) {
    items.push_back({{"playlistVideoRenderer", {{"videoId", id}, {"title", "T"}}}});
  }
  // Three candidate tokens in a row: one with a line break, one of 5000 characters and a good one.
  // The reader must pass over the first two and still find the third, not give up on the page.
  items.push_back({{"continuationItemRenderer",
                    {{"continuationEndpoint",
                      Json::array({{{"continuationCommand", {{"token", "bad\r\ntoken"}}}},
                                   {{"continuationCommand", {{"token", std::string(5000, 'x')}}}},
                                   {{"continuationCommand", {{"token", "GOOD"}}}}})}}}});
  const Json answer = {{"contents", items},
                       {"responseContext", {{"visitorData", "v\r\nX-Injected: 1"}}}};
  const ListPage page = read_playlist_page(answer);
  // Hides the helper function ids() in this test. The plain ids are needed as a list to compare
  // with listed_ids.
  std::vector<std::string> ids;
  for (const ListEntry& entry : page.entries) ids.push_back(entry.video_id);
  EXPECT_EQ(ids, (std::vector<std::string>{"ggggggggggg", "iiiiiiiiiii"}));
  // A malformed id is not listed either, unlike an unavailable video, so it does not add to the
  // number PlaylistReader holds against the stated count.
  EXPECT_EQ(page.listed_ids, ids);
  EXPECT_EQ(page.continuation, "GOOD");
  // The line break would start a new header if the value were sent in one, so the whole value is
  // dropped and not trimmed at the break.
  EXPECT_EQ(read_visitor(answer), "");

  Json player = parse_json(R"({"playabilityStatus": {"status": "OK"},
      "videoDetails": {"videoId": "../../etc/x"}, "responseContext": {"visitorData": "Cgt2"}})");
  EXPECT_EQ(read_visitor(player), "Cgt2");
  // One byte over the limit, to pin the boundary. A value that is too long is given up entirely
  // and not shortened.
  player["responseContext"]["visitorData"] = std::string(kMaxVisitorBytes + 1, 'v');
  EXPECT_EQ(read_visitor(player), "");
}

// The escape character, the carriage return and the line feed each become a space, so "[2J"
// remains as harmless text and "\r\n" leaves two spaces. The direction override at the end leaves
// nothing behind. The result begins with a space because callers append it straight to their own
// sentence.
TEST(SiteJson, QuotesTheSiteCleanedForTheTerminal) {
  EXPECT_EQ(quote_site("Not\x1B[2J here\r\nHata oluştu: x\u202E"),
            " (sitenin dediği: \"Not [2J here  Hata oluştu: x\")");
}
}  // namespace
}  // namespace indir
