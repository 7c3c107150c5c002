#pragma once
// Test support for the site's tests: the site in memory behind the Http interface, a settings
// table of the tests' own (so that updating the real table after a site change breaks no test),
// and a fixture that builds a client on both with a clock that never waits.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/errors.h"
#include "base/url.h"
#include "os/http.h"
#include "site/site_client.h"
#include "site/site_json.h"
#include "tests/support/fake_clock.h"

namespace indir::testing {

inline constexpr char kId[] = "dQw4w9WgXcQ";
inline constexpr char kWatch[] = "https://www.youtube.com/watch?v=dQw4w9WgXcQ";

/// The tests' table. Its identities are made up: the first two are two versions of one identity
/// whose picture-only and sound-only streams need a token; PHONE serves those to the end, so that
/// they can be joined; GOGGLES is switched off.
inline SiteSettings test_site_settings() {
  using std::chrono::milliseconds;
  SiteSettings s;
  s.api_base = "https://www.youtube.com";
  s.api_path = "/youtubei/v1/";
  s.origin = "https://www.youtube.com";
  s.api_hosts = {"www.youtube.com", "youtubei.googleapis.com"};
  s.site_host = "www.youtube.com";
  s.media_host_suffix = ".googlevideo.com";
  s.playlist_browse_prefix = "VL";
  s.mix_prefix = "RD";
  s.player_identities = {
      {"HEADSET", 101, "1.04", "Headset/1.04", R"({"deviceModel":"Headset17,1"})", false},
      {"HEADSET", 101, "1.02", "Headset/1.02", R"({"deviceModel":"Headset17,1"})", false},
      {"PHONE", 3, "21.02.35", "Phone/21.02.35", R"({"osName":"Android"})", false, true, true},
      {"GOGGLES", 28, "1.65.10", "Goggles/1.65.10", "{}", false, false},
  };
  s.browse_identity = {"BROWSER", 1, "2.2026", "Browser/2.2026", "{}", true};
  s.language = "tr";
  s.words = site_words(s.language);
  s.region = "TR";
  s.mix_cap = 50;
  s.max_playlist_videos = 20'000;
  s.max_json_bytes = 1024 * 1024;
  s.max_stream_bytes = std::uint64_t{64} << 30;
  s.api_retry = {milliseconds(1000), milliseconds(8000), 4};
  s.later_retry = {milliseconds(20000), milliseconds(40000), 2};
  s.max_player_calls = 3;
  s.sound_itags = {140, 139};
  return s;
}

/// Deterministic media bytes, different per video.
inline std::string media_content(const std::string& id, std::size_t size) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    out[i] = static_cast<char>((i * 7 + static_cast<unsigned char>(id[0])) % 251);
  }
  return out;
}

inline HttpResponse json_response(long status, const Json& body) {
  return {status, {}, body.dump()};
}

inline std::string media_url(const std::string& id, int generation, std::string extra = "",
                             int itag = 18) {
  return "https://rr1---sn-abc.googlevideo.com/videoplayback?id=" + id +
         "&itag=" + std::to_string(itag) + "&gen=" + std::to_string(generation) + extra;
}

/// A playable answer with itag 18 (and an adaptive stream after it).
inline Json ok_answer(const std::string& id, const std::string& url,
                      std::optional<std::size_t> length, const std::string& visitor = "") {
  Json format = {{"itag", 18},
                 {"url", url},
                 {"mimeType", "video/mp4; codecs=\"avc1, mp4a\""},
                 {"qualityLabel", "360p"}};
  if (length) format["contentLength"] = std::to_string(*length);
  Json answer = {{"playabilityStatus", {{"status", "OK"}}},
                 {"videoDetails", {{"videoId", id}, {"title", "Başlık " + id}}},
                 {"streamingData",
                  {{"formats", Json::array({format})},
                   {"adaptiveFormats",
                    Json::array({{{"itag", 137}, {"url", url}, {"mimeType", "video/mp4"}}})}}}};
  if (!visitor.empty()) answer["responseContext"] = {{"visitorData", visitor}};
  return answer;
}

/// A playable answer without itag 18 whose adaptive streams join: a 640x360 H.264 picture
/// (itag 134) and AAC sound (itag 140), both of `length` bytes, beside ones that do not.
inline Json pair_answer(const std::string& id, int generation, std::size_t length) {
  const auto entry = [&](int itag, const char* mime, const char* label) {
    Json format = {{"itag", itag},
                   {"url", media_url(id, generation, "", itag)},
                   {"mimeType", mime},
                   {"contentLength", std::to_string(length)}};
    if (*label != '\0') format.update({{"qualityLabel", label}, {"width", 640}, {"height", 360}});
    return format;
  };
  return {
      {"playabilityStatus", {{"status", "OK"}}},
      {"videoDetails", {{"videoId", id}, {"title", "Başlık " + id}}},
      {"streamingData",
       {{"adaptiveFormats", Json::array({entry(243, "video/webm; codecs=\"vp9\"", "360p"),
                                         entry(134, "video/mp4; codecs=\"avc1.4d401e\"", "360p"),
                                         entry(251, "audio/webm; codecs=\"opus\"", ""),
                                         entry(140, "audio/mp4; codecs=\"mp4a.40.2\"", "")})}}}};
}

inline Json status_answer(const std::string& status, const std::string& reason,
                          const std::string& visitor = "") {
  Json answer = {{"playabilityStatus", {{"status", status}, {"reason", reason}}}};
  if (!visitor.empty()) answer["responseContext"] = {{"visitorData", visitor}};
  return answer;
}

/// The site's reasons as it words them when asked in Turkish, as the tests' table asks.
inline constexpr char kLaterTr[] = "Bu içerik kullanılamıyor, daha sonra tekrar deneyin.";
inline constexpr char kBotCheckTr[] = "Bot olmadığınızı onaylamak için oturum açın";
inline constexpr char kUnavailableTr[] = "Bu video kullanılamıyor";

inline const HttpResponse kOutdated =
    json_response(400, {{"error", {{"code", 400}, {"status", "FAILED_PRECONDITION"}}}});

/// What the fake does instead of serving a media range normally.
struct MediaFault {
  long status = 0;                   ///< answer this status without a body (0: serve)
  std::size_t cut_after = SIZE_MAX;  ///< serve this many bytes, then break the transfer
  std::string content_range;         ///< a wrong Content-Range to send
  std::string location;              ///< for a redirect

  static MediaFault answer(long code, std::string to = "") {
    MediaFault f;
    f.status = code;
    f.location = std::move(to);
    return f;
  }
  static MediaFault cut(std::size_t after) {
    MediaFault f;
    f.cut_after = after;
    return f;
  }
  static MediaFault range(std::string value) {
    MediaFault f;
    f.content_range = std::move(value);
    return f;
  }
};

/// The site in memory: API endpoints answer from scripts, media comes from
/// generated content with optional faults. Every request is recorded.
class FakeSite : public Http {
 public:
  using Handler = std::function<HttpResponse(const HttpRequest&)>;
  using FaultHook = std::function<std::optional<MediaFault>(const HttpRequest&, std::size_t first)>;

  std::vector<HttpRequest> requests;
  /// By endpoint: "player", "browse", "next". A video's page ("next" without a list) hands out a
  /// fresh visitor identity, FRESH1, FRESH2..., unless a test says otherwise.
  std::map<std::string, Handler> api = {{"next", fresh_visitors()}};
  std::map<std::string, std::size_t> media_sizes;  ///< by video id
  FaultHook media_fault;

  static Handler fresh_visitors() {
    auto calls = std::make_shared<int>(0);
    return [calls](const HttpRequest&) {
      const Json page = {
          {"responseContext", {{"visitorData", "FRESH" + std::to_string(++*calls)}}}};
      return HttpResponse{200, {}, page.dump()};
    };
  }

  /// Answers in order; the last one repeats.
  static Handler script(std::vector<HttpResponse> answers) {
    auto calls = std::make_shared<std::size_t>(0);
    return [answers, calls](const HttpRequest&) {
      return answers[std::min((*calls)++, answers.size() - 1)];
    };
  }

  HttpResponse send(const HttpRequest& request, std::size_t max_body) override {
    requests.push_back(request);
    const std::string path = request.url.substr(0, request.url.find('?'));
    const std::string endpoint = path.substr(path.rfind('/') + 1);
    EXPECT_EQ(request.method, "POST");
    EXPECT_TRUE(api.count(endpoint)) << request.url;
    HttpResponse response =
        api.count(endpoint) ? api[endpoint](request) : HttpResponse{404, {}, ""};
    if (response.body.size() > max_body) throw AnswerTooLarge("yanıt çok büyük");
    return response;
  }

  HttpResponse fetch(const HttpRequest& request, const BodySink& sink) override {
    requests.push_back(request);
    EXPECT_EQ(request.method, "GET");
    const std::string id = url_parameter(request.url, "id");
    const std::size_t size = media_sizes.at(id);
    std::size_t first = 0, last = 0;
    const std::string range = header_of(request, "Range");
    EXPECT_EQ(std::sscanf(range.c_str(), "bytes=%zu-%zu", &first, &last), 2) << "un-ranged";
    MediaFault fault;
    if (media_fault) fault = media_fault(request, first).value_or(MediaFault{});
    if (fault.status != 0) return {fault.status, {{"location", fault.location}}, ""};
    last = std::min(last, size - 1);
    const std::string body = media_content(id, size).substr(first, last - first + 1);
    for (std::size_t at = 0; at < body.size(); at += 300) {
      if (at >= fault.cut_after) throw NetworkError("bağlantı koptu");
      if (!sink(body.data() + at, std::min<std::size_t>(300, body.size() - at))) {
        throw NetworkError("aktarım durduruldu");
      }
    }
    const std::string content_range = fault.content_range.empty()
                                          ? "bytes " + std::to_string(first) + "-" +
                                                std::to_string(last) + "/" + std::to_string(size)
                                          : fault.content_range;
    return {206, {{"content-range", content_range}}, ""};
  }

  static std::string header_of(const HttpRequest& request, const std::string& name) {
    for (const auto& [key, value] : request.headers) {
      if (key == name) return value;
    }
    return "";
  }

  std::vector<HttpRequest> calls_to(const std::string& what) const {
    std::vector<HttpRequest> out;
    for (const auto& r : requests) {
      if (r.url.find(what) != std::string::npos) out.push_back(r);
    }
    return out;
  }

  std::vector<std::string> media_ranges() const {
    std::vector<std::string> out;
    for (const auto& r : calls_to("videoplayback")) out.push_back(header_of(r, "Range"));
    return out;
  }
};

/// Answers each identity (by clientName) from a script of its own; the last answer repeats.
inline FakeSite::Handler by_identity(std::map<std::string, std::vector<HttpResponse>> scripts) {
  auto handlers = std::make_shared<std::map<std::string, FakeSite::Handler>>();
  for (auto& [name, answers] : scripts) (*handlers)[name] = FakeSite::script(std::move(answers));
  return [handlers](const HttpRequest& r) {
    const std::string name = find_string(parse_json(r.body), {"context", "client", "clientName"});
    EXPECT_TRUE(handlers->count(name)) << name;
    return handlers->count(name) ? (*handlers)[name](r) : HttpResponse{500, {}, ""};
  };
}

// --- Playlist pages

inline Json video_renderer(const std::string& id) {
  return {{"playlistVideoRenderer",
           {{"videoId", id}, {"title", {{"runs", Json::array({{{"text", "T" + id}}})}}}}}};
}

inline Json lockup(const std::string& id) {
  return {{"lockupViewModel",
           {{"contentType", "LOCKUP_CONTENT_TYPE_VIDEO"},
            {"contentId", id},
            {"metadata", {{"lockupMetadataViewModel", {{"title", {{"content", "T" + id}}}}}}}}}};
}

// The three places the site has put the next-page token.
inline Json token_entry(int placement, const std::string& token) {
  const Json command = {{"continuationCommand", {{"token", token}}}};
  if (placement == 0) {
    return {{"continuationItemRenderer", {{"continuationEndpoint", command}}}};
  }
  if (placement == 1) {
    return {
        {"continuationItemRenderer",
         {{"continuationEndpoint",
           {{"commandExecutorCommand", {{"commands", Json::array({Json::object(), command})}}}}}}}};
  }
  return {
      {"continuationItemViewModel", {{"continuationCommand", {{"innertubeCommand", command}}}}}};
}

inline HttpResponse first_page(Json items) {
  return json_response(
      200, {{"metadata", {{"playlistMetadataRenderer", {{"title", "Liste"}}}}},
            {"contents",
             {{"twoColumnBrowseResultsRenderer",
               {{"tabs",
                 Json::array(
                     {{{"tabRenderer",
                        {{"content",
                          {{"sectionListRenderer",
                            {{"contents", Json::array({{{"itemSectionRenderer",
                                                         {{"contents", items}}}}})}}}}}}}}})}}}}}});
}

inline HttpResponse next_page(Json items) {
  return json_response(
      200, {{"onResponseReceivedActions",
             Json::array({{{"appendContinuationItemsAction", {{"continuationItems", items}}}}})}});
}

// Answers each player call with a playable answer for the asked video.
inline FakeSite::Handler any_video_player() {
  return [](const HttpRequest& r) {
    const std::string id = find_string(parse_json(r.body), {"videoId"});
    return json_response(200, ok_answer(id, media_url(id, 1), 10));
  };
}

inline std::vector<std::string> drain(Playlist& playlist, FakeSite& site,
                                      std::vector<std::size_t>* browse_calls = nullptr) {
  std::vector<std::string> titles;
  while (auto video = playlist.next_video()) {
    titles.push_back(video->title());
    if (browse_calls) browse_calls->push_back(site.calls_to("/browse").size());
  }
  return titles;
}

/// What a media engine would be handed for a video's first progressive stream.
struct HandedStream {
  std::optional<std::uint64_t> total;  ///< as the site stated it
  MediaLocation location;
  std::vector<MediaLocation> relocations;  ///< fresh locations, as many as asked for
};

/// A client on the fake site and the tests' table, with a clock that records the waits.
class SiteTest : public ::testing::Test {
 protected:
  /// A client on site_ whose playlists' videos ask ahead over `ahead`, when given.
  SiteClient client(Http* ahead = nullptr) {
    return SiteClient(site_, clock_, settings_, ahead, network_);
  }

  /// Hands the first progressive stream of `video` over as the saving does: its stated size and
  /// location, then `relocations` fresh ones for refusals.
  HandedStream hand_over(Video& video, int relocations = 0) {
    for (const std::shared_ptr<Stream>& stream : video.streams()) {
      if (!stream->progressive()) continue;
      const std::unique_ptr<LocationSource> source = std::move(stream->sources().front());
      HandedStream handed{source->stated_size(), source->location(), {}};
      for (int i = 0; i < relocations; ++i) handed.relocations.push_back(source->renew({}));
      return handed;
    }
    ADD_FAILURE() << "no progressive stream";
    return {};
  }

  /// Expects `handed` to bring the whole of video `id`: its size, from an address of it.
  void expect_whole(const HandedStream& handed, const std::string& id) {
    EXPECT_EQ(handed.total, site_.media_sizes.at(id));
    EXPECT_EQ(url_parameter(handed.location.url, "id"), id);
  }

  /// The waits asked for so far, in milliseconds.
  std::vector<std::int64_t> sleeps() const { return clock_.sleeps(); }

  std::vector<std::string> player_versions() const {
    std::vector<std::string> out;
    for (const auto& r : site_.calls_to("/player")) {
      out.push_back(find_string(parse_json(r.body), {"context", "client", "clientVersion"}));
    }
    return out;
  }

  SiteSettings settings_ = test_site_settings();
  std::shared_ptr<NetworkMemory> network_ = std::make_shared<NetworkMemory>();
  FakeSite site_;
  FakeClock clock_;
};

}  // namespace indir::testing
