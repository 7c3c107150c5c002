#include "site/site_client.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <sstream>

#include "base/errors.h"
#include "base/url.h"
#include "site/site_json.h"

namespace indir {
namespace {

namespace fs = std::filesystem;

constexpr char kId[] = "dQw4w9WgXcQ";
constexpr char kWatch[] = "https://www.youtube.com/watch?v=dQw4w9WgXcQ";

// Deterministic media bytes, different per video.
char media_byte(const std::string& id, std::size_t i) {
  return static_cast<char>((i * 7 + static_cast<unsigned char>(id[0])) % 251);
}

std::string media_content(const std::string& id, std::size_t size) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = media_byte(id, i);
  return out;
}

HttpResponse json_response(long status, const Json& body) { return {status, {}, body.dump()}; }

std::string media_url(const std::string& id, int generation, std::string extra = "") {
  return "https://rr1---sn-abc.googlevideo.com/videoplayback?id=" + id +
         "&itag=18&gen=" + std::to_string(generation) + extra;
}

// A playable answer with itag 18 (and an adaptive stream before nothing).
Json ok_answer(const std::string& id, const std::string& url, std::optional<std::size_t> length,
               const std::string& visitor = "") {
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

Json status_answer(const std::string& status, const std::string& reason,
                   const std::string& visitor = "") {
  Json answer = {{"playabilityStatus", {{"status", status}, {"reason", reason}}}};
  if (!visitor.empty()) answer["responseContext"] = {{"visitorData", visitor}};
  return answer;
}

const HttpResponse kOutdated =
    json_response(400, {{"error", {{"code", 400}, {"status", "FAILED_PRECONDITION"}}}});

// What the fake does instead of serving a media range normally.
struct MediaFault {
  long status = 0;                   // answer this status without a body (0: serve)
  std::size_t cut_after = SIZE_MAX;  // serve this many bytes, then break the transfer
  std::string content_range;         // a wrong Content-Range to send
  std::string location;              // for a redirect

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

// The site in memory: API endpoints answer from scripts, media comes from
// generated content with optional faults. Every request is recorded.
class FakeSite : public Http {
 public:
  using Handler = std::function<HttpResponse(const HttpRequest&)>;
  using FaultHook = std::function<std::optional<MediaFault>(const HttpRequest&, std::size_t first)>;

  std::vector<HttpRequest> requests;
  std::map<std::string, Handler> api;              // by endpoint: "player", "browse", "next"
  std::map<std::string, std::size_t> media_sizes;  // by video id
  FaultHook media_fault;

  /// Answers in order; the last one repeats.
  static Handler script(std::vector<HttpResponse> answers) {
    auto calls = std::make_shared<std::size_t>(0);
    return [answers, calls](const HttpRequest&) {
      return answers[std::min((*calls)++, answers.size() - 1)];
    };
  }

  HttpResponse send(const HttpRequest& request, std::size_t) override {
    requests.push_back(request);
    const std::string path = request.url.substr(0, request.url.find('?'));
    const std::string endpoint = path.substr(path.rfind('/') + 1);
    EXPECT_EQ(request.method, "POST");
    EXPECT_TRUE(api.count(endpoint)) << request.url;
    return api.count(endpoint) ? api[endpoint](request) : HttpResponse{404, {}, ""};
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

// Stands in for the ranged engine: asks for fresh locations as scripted, then
// writes the stream's bytes from the fake site into the part file, or half of
// them before failing.
class FakeFetcher : public MediaFetcher {
 public:
  struct Call {
    fs::path part;
    std::uint64_t total = 0;
    MediaLocation location;
    std::vector<MediaLocation> relocations;
  };

  explicit FakeFetcher(const FakeSite& site) : site_(site) {}

  std::vector<Call> calls;
  int relocations = 0;
  std::string failure;  // "" to succeed

  void fetch(const fs::path& part, std::uint64_t total, MediaLocation location,
             const std::function<MediaLocation()>& relocate) override {
    Call call{part, total, std::move(location), {}};
    for (int i = 0; i < relocations; ++i) call.relocations.push_back(relocate());
    calls.push_back(call);
    const std::string id = url_parameter(call.location.url, "id");
    std::string bytes = media_content(id, site_.media_sizes.at(id));
    if (!failure.empty()) bytes.resize(bytes.size() / 2);
    std::ofstream(part, std::ios::binary) << bytes;
    if (!failure.empty()) throw NetworkError(failure);
  }

 private:
  const FakeSite& site_;
};

class SiteClientTest : public ::testing::Test {
 protected:
  SiteClientTest() {
    dir_ =
        fs::temp_directory_path() / ("indir_site_test_" + std::to_string(std::random_device{}()));
    fs::create_directories(dir_);
    settings_ = site_settings();
  }
  ~SiteClientTest() override { fs::remove_all(dir_); }

  SiteClient client() {
    SiteHooks hooks;
    hooks.sleep = [this](std::chrono::milliseconds ms) {
      sleeps_.push_back(static_cast<long>(ms.count()));
    };
    hooks.now = [this] { return now_; };
    hooks.jitter = [] { return 0.0; };
    return SiteClient(site_, fetcher_, hooks, settings_);
  }

  // Downloads the first progressive stream of `video` into the test folder.
  void download(Video& video) {
    for (const StreamInfo& stream : video.streams()) {
      if (stream.progressive) return video.download(stream, folder());
    }
    FAIL() << "no progressive stream";
  }

  // The path itself, not built again from UTF-8 in a std::string: Windows would read that in its
  // ANSI code page.
  fs::path folder_path() const { return dir_ / u8"İndirilenler"; }
  std::string folder() const {
    const auto name = folder_path().u8string();
    return std::string(name.begin(), name.end());
  }

  fs::path file_for(const std::string& id) const {
    const std::string name = "Başlık " + id + " [" + id + "].mp4";
    return folder_path() / fs::path(std::u8string(name.begin(), name.end()));
  }

  std::string read_file(const fs::path& path) const {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }

  void expect_complete(const std::string& id) {
    EXPECT_EQ(read_file(file_for(id)), media_content(id, site_.media_sizes.at(id)));
    fs::path part = file_for(id);
    part += ".part";
    EXPECT_FALSE(fs::exists(part));
  }

  std::vector<std::string> player_versions() const {
    std::vector<std::string> out;
    for (const auto& r : site_.calls_to("/player")) {
      out.push_back(find_string(parse_json(r.body), {"context", "client", "clientVersion"}));
    }
    return out;
  }

  fs::path dir_;
  SiteSettings settings_;
  FakeSite site_;
  FakeFetcher fetcher_{site_};
  std::vector<long> sleeps_;
  std::int64_t now_ = 1'800'000'000;
};

TEST_F(SiteClientTest, PlayerFallsBackAcrossIdentitiesOrStopsEarly) {
  const HttpResponse ok = json_response(200, ok_answer(kId, media_url(kId, 1), 10));
  const auto status = [](const std::string& s, const std::string& reason) {
    return json_response(200, status_answer(s, reason));
  };
  const HttpResponse adaptive_only = json_response(
      200, {{"playabilityStatus", {{"status", "OK"}}},
            {"streamingData",
             {{"adaptiveFormats",
               Json::array(
                   {{{"itag", 137}, {"url", media_url(kId, 1)}, {"mimeType", "video/mp4"}}})}}}});
  const HttpResponse bot = status("LOGIN_REQUIRED", "Sign in to confirm you're not a bot");
  struct {
    const char* name;
    std::vector<HttpResponse> answers;
    std::size_t calls;
    std::string error;  // "" for success
  } cases[] = {
      {"outdated version", {kOutdated, ok}, 2, ""},
      {"identity refused", {{403, {}, ""}, ok}, 2, ""},
      {"bot check on one identity", {bot, ok}, 2, ""},
      {"unplayable on one identity", {status("UNPLAYABLE", "Nope"), ok}, 2, ""},
      {"no progressive mp4", {adaptive_only, ok}, 2, ""},
      {"OK with a reason", {status("OK", "broken live"), ok}, 2, ""},
      {"private",
       {status("ERROR", "This video is private"), ok},
       1,
       "video özel (sitenin dediği: \"This video is private\")"},
      {"age gate",
       {status("LOGIN_REQUIRED", "Sign in to confirm your age"), ok},
       1,
       "video yaş doğrulaması istiyor, oturum açmadan indirmenin yolu yok (sitenin dediği: \"Sign "
       "in to confirm your age\")"},
      {"live",
       {status("LIVE_STREAM_OFFLINE", "Premieres soon"), ok},
       1,
       "canlı ya da henüz başlamamış yayınlar indirilemez (sitenin dediği: \"Premieres soon\")"},
      // Two versions of one identity are still one identity: the next one is asked.
      {"unavailable from two identities",
       {status("ERROR", "This video is unavailable")},
       3,
       "video erişilebilir değil (sitenin dediği: \"This video is unavailable\")"},
      {"unavailable from one identity only",
       {status("ERROR", "This video is unavailable"), status("ERROR", "This video is unavailable"),
        ok},
       3,
       ""},
      {"OK with a reason everywhere",
       {status("OK", "broken live")},
       4,
       "video oynatılamıyor (sitenin dediği: \"broken live\")"},
      {"every identity outdated",
       {kOutdated},
       4,
       "sitenin istemci kimlikleri eskimiş, indir'in güncellenmesi gerek"},
      {"the most telling reason wins",
       {kOutdated, bot, {403, {}, ""}, kOutdated},
       4,
       "site bu internet bağlantısından robot denetimi istiyor, programın yapabileceği bir şey "
       "yok; bir süre sonra ya da başka bir bağlantıdan deneyin (sitenin dediği: \"Sign in to "
       "confirm you're not a bot\")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    site_.requests.clear();
    site_.api["player"] = FakeSite::script(c.answers);
    auto video = client().open_video(kWatch);
    try {
      EXPECT_EQ(video->title(), std::string("Başlık ") + kId);
      EXPECT_EQ(c.error, "") << "no exception";
    } catch (const SiteError& e) {
      EXPECT_EQ(e.what(), c.error);
    }
    const auto versions = player_versions();
    EXPECT_EQ(versions.size(), c.calls);
    const std::vector<std::string> order = {"1.04", "1.02", "21.02.35", "1.65.10"};
    for (std::size_t i = 0; i < versions.size() && i < order.size(); ++i) {
      EXPECT_EQ(versions[i], order[i]);
    }
  }
}

TEST_F(SiteClientTest, PlayerRequestCarriesTheIdentity) {
  site_.api["player"] =
      FakeSite::script({json_response(200, ok_answer(kId, media_url(kId, 1), 10))});
  client().open_video("https://youtu.be/dQw4w9WgXcQ?si=x")->title();
  const HttpRequest request = site_.requests.at(0);
  EXPECT_EQ(request.url, "https://www.youtube.com/youtubei/v1/player?prettyPrint=false");
  EXPECT_EQ(FakeSite::header_of(request, "Content-Type"), "application/json");
  EXPECT_EQ(FakeSite::header_of(request, "X-YouTube-Client-Name"), "101");
  EXPECT_EQ(FakeSite::header_of(request, "X-YouTube-Client-Version"), "1.04");
  EXPECT_EQ(FakeSite::header_of(request, "X-Goog-Visitor-Id"), "");
  const Json body = parse_json(request.body);
  EXPECT_EQ(find_string(body, {"videoId"}), kId);
  EXPECT_EQ(find_string(body, {"context", "client", "clientName"}), "VISIONOS");
  EXPECT_EQ(find_string(body, {"context", "client", "hl"}), "tr");
  EXPECT_EQ(find_string(body, {"context", "client", "deviceModel"}), "RealityDevice17,1");
  EXPECT_EQ(body.value("contentCheckOk", false), true);
  EXPECT_EQ(body.value("racyCheckOk", false), true);
}

TEST_F(SiteClientTest, VisitorIdentityIsLearnedOnceAndReused) {
  site_.media_sizes[kId] = 2500;
  // Refused without a visitor identity but handing one out: ask again with it.
  // Later answers carry other visitor data, which must not replace the first.
  site_.api["player"] = FakeSite::script(
      {json_response(
           200, status_answer("LOGIN_REQUIRED", "Sign in to confirm you're not a bot", "VISITOR1")),
       json_response(200, ok_answer(kId, media_url(kId, 1), 2500, "VISITOR2"))});
  auto video = client().open_video(kWatch);
  fetcher_.relocations = 1;  // one more player call for a fresh address
  download(*video);
  expect_complete(kId);
  const auto players = site_.calls_to("/player");
  ASSERT_EQ(players.size(), 3u);
  EXPECT_EQ(player_versions(), (std::vector<std::string>{"1.04", "1.04", "1.04"}));
  EXPECT_EQ(FakeSite::header_of(players[0], "X-Goog-Visitor-Id"), "");
  for (std::size_t i = 1; i < players.size(); ++i) {
    EXPECT_EQ(FakeSite::header_of(players[i], "X-Goog-Visitor-Id"), "VISITOR1") << i;
    EXPECT_EQ(find_string(parse_json(players[i].body), {"context", "client", "visitorData"}),
              "VISITOR1")
        << i;
  }
}

TEST_F(SiteClientTest, HandsTheStreamToTheFetcherWithTheIdentitysAgent) {
  const std::size_t size = 25 * 1024 * 1024 + 3;
  site_.media_sizes[kId] = size;
  site_.api["player"] = FakeSite::script(
      {kOutdated, kOutdated, json_response(200, ok_answer(kId, media_url(kId, 1), size))});
  download(*client().open_video(kWatch));
  expect_complete(kId);
  ASSERT_EQ(fetcher_.calls.size(), 1u);
  const FakeFetcher::Call& call = fetcher_.calls[0];
  fs::path part = file_for(kId);
  part += ".part";
  EXPECT_EQ(call.part, part);
  EXPECT_EQ(call.total, size);
  EXPECT_EQ(call.location.url, media_url(kId, 1));
  EXPECT_EQ(call.location.user_agent, std::string(site_settings().player_identities[2].user_agent));
  EXPECT_TRUE(site_.media_ranges().empty()) << "the size was known, nothing to probe";
}

// The longest title still leaves room for the ".part" name and its record.
TEST_F(SiteClientTest, DownloadsVideosWithVeryLongTitles) {
  site_.media_sizes[kId] = 1500;
  Json answer = ok_answer(kId, media_url(kId, 1), 1500);
  std::string title;
  for (int i = 0; i < 200; ++i) title += "ş";
  answer["videoDetails"]["title"] = title;
  site_.api["player"] = FakeSite::script({json_response(200, answer)});
  download(*client().open_video(kWatch));
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(folder_path())) files.push_back(entry.path());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(files[0].string().ends_with(" [dQw4w9WgXcQ].mp4"));
  EXPECT_EQ(read_file(files[0]), media_content(kId, 1500));
}

TEST_F(SiteClientTest, LearnsTheSizeFromContentRangeWhenTheSiteOmitsIt) {
  site_.media_sizes[kId] = 1500;
  site_.api["player"] =
      FakeSite::script({json_response(200, ok_answer(kId, media_url(kId, 1), std::nullopt))});
  download(*client().open_video(kWatch));
  expect_complete(kId);
  EXPECT_EQ(site_.media_ranges(), std::vector<std::string>{"bytes=0-0"});
  ASSERT_EQ(fetcher_.calls.size(), 1u);
  EXPECT_EQ(fetcher_.calls[0].total, 1500u);
}

TEST_F(SiteClientTest, SizeProbeRetriesAndRefreshes) {
  site_.media_sizes[kId] = 1500;
  struct {
    const char* name;
    MediaFault fault;  // applied to the first probe only
    std::vector<long> sleeps;
    std::size_t player_calls;
  } cases[] = {
      {"server error", MediaFault::answer(503), {1000}, 1},
      {"broken transfer", MediaFault::cut(0), {1000}, 1},
      {"wrong range", MediaFault::range("bytes 5-5/1500"), {1000}, 1},
      {"refused address", MediaFault::answer(403), {}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    site_.requests.clear();
    sleeps_.clear();
    fs::remove_all(folder_path());
    site_.api["player"] =
        FakeSite::script({json_response(200, ok_answer(kId, media_url(kId, 1), std::nullopt)),
                          json_response(200, ok_answer(kId, media_url(kId, 2), std::nullopt))});
    site_.media_fault = [fault = c.fault, used = false](
                            const HttpRequest&, std::size_t) mutable -> std::optional<MediaFault> {
      if (used) return std::nullopt;
      used = true;
      return fault;
    };
    download(*client().open_video(kWatch));
    expect_complete(kId);
    EXPECT_EQ(sleeps_, c.sleeps);
    EXPECT_EQ(site_.calls_to("/player").size(), c.player_calls);
  }
}

TEST_F(SiteClientTest, FreshAddressesComeFromThePlayer) {
  site_.media_sizes[kId] = 3500;
  struct {
    const char* name;
    std::string first_url_extra;  // query added to the first address
    int relocations;              // asked for by the fetcher
    std::string handed_url;       // the address the fetcher starts with
  } cases[] = {
      {"403 mid-file", "", 1, media_url(kId, 1)},
      // The first address has already expired: ask for a fresh one first.
      {"expired address", "&expire=1700000000", 0, media_url(kId, 2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    site_.requests.clear();
    fetcher_.calls.clear();
    fetcher_.relocations = c.relocations;
    fs::remove_all(folder_path());
    site_.api["player"] = FakeSite::script(
        {json_response(200, ok_answer(kId, media_url(kId, 1, c.first_url_extra), 3500)),
         json_response(200, ok_answer(kId, media_url(kId, 2), 3500))});
    download(*client().open_video(kWatch));
    expect_complete(kId);
    ASSERT_EQ(fetcher_.calls.size(), 1u);
    const FakeFetcher::Call& call = fetcher_.calls[0];
    EXPECT_EQ(call.location.url, c.handed_url);
    for (const MediaLocation& fresh : call.relocations) {
      EXPECT_EQ(fresh.url, media_url(kId, 2));
      EXPECT_EQ(fresh.user_agent, call.location.user_agent);
    }
    EXPECT_EQ(site_.calls_to("/player").size(), 2u);
  }
}

TEST_F(SiteClientTest, FailureLeavesNoFileUnderTheFinalName) {
  site_.media_sizes[kId] = 2500;
  site_.api["player"] =
      FakeSite::script({json_response(200, ok_answer(kId, media_url(kId, 1), 2500))});
  fetcher_.failure = "bağlantı koptu";
  auto video = client().open_video(kWatch);
  EXPECT_THROW(download(*video), NetworkError);
  EXPECT_FALSE(fs::exists(file_for(kId)));
  fs::path part = file_for(kId);
  part += ".part";
  EXPECT_TRUE(fs::exists(part));  // the resume point
}

TEST_F(SiteClientTest, SkipsOnlyAVideoAlreadySavedWhole) {
  site_.media_sizes[kId] = 2500;
  const std::string content = media_content(kId, 2500);
  struct {
    const char* name;
    std::string final;  // "" for none
    bool fetched;
  } cases[] = {
      {"nothing yet", "", true},
      {"already complete", content, false},
      {"stale final file", "short", true},
  };
  site_.api["player"] =
      FakeSite::script({json_response(200, ok_answer(kId, media_url(kId, 1), 2500))});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fetcher_.calls.clear();
    fs::remove_all(folder_path());
    fs::create_directories(folder_path());
    if (!c.final.empty()) std::ofstream(file_for(kId), std::ios::binary) << c.final;
    download(*client().open_video(kWatch));
    expect_complete(kId);
    EXPECT_EQ(fetcher_.calls.size(), c.fetched ? 1u : 0u);
  }
}

TEST_F(SiteClientTest, RateLimitsBackOff) {
  const HttpResponse ok = json_response(200, ok_answer(kId, media_url(kId, 1), 10));
  const HttpResponse limited{429, {}, ""};
  const HttpResponse later = json_response(
      200, status_answer("UNPLAYABLE", "This content isn't available, try again later"));
  struct {
    const char* name;
    std::vector<HttpResponse> answers;
    std::vector<long> sleeps;
    std::string error;
  } cases[] = {
      {"429 twice", {limited, limited, ok}, {1000, 2000}, ""},
      {"try again later", {later, ok}, {1000}, ""},
      {"429 for good",
       {limited},
       {1000, 2000, 4000, 8000},
       "site çok sık istek yapıldığını söylüyor, bir süre bekleyip yeniden deneyin (HTTP 429)"},
      {"try again later for good",
       {later},
       {1000, 2000, 4000, 8000},
       "site çok sık istek yapıldığını söylüyor, bir süre bekleyip yeniden deneyin (sitenin "
       "dediği: \"This content isn't available, try again later\")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sleeps_.clear();
    site_.api["player"] = FakeSite::script(c.answers);
    try {
      client().open_video(kWatch)->title();
      EXPECT_EQ(c.error, "") << "no exception";
    } catch (const SiteError& e) {
      EXPECT_EQ(e.what(), c.error);
    }
    EXPECT_EQ(sleeps_, c.sleeps);
  }
}

TEST_F(SiteClientTest, RedirectsOnlyToTheSitesOwnHosts) {
  site_.media_sizes[kId] = 500;
  struct {
    const char* name;
    std::string api_location;    // "" for no API redirect
    std::string media_location;  // "" for no media redirect
    bool ok;
  } cases[] = {
      {"media to another media host", "",
       "https://rr5---sn-other.googlevideo.com/videoplayback?id=dQw4w9WgXcQ&gen=2", true},
      {"api within the site", "https://youtubei.googleapis.com/youtubei/v1/player", "", true},
      {"media over plain http", "", "http://rr5---sn-other.googlevideo.com/videoplayback?id=x",
       false},
      {"media elsewhere", "", "https://evil.example/videoplayback?id=dQw4w9WgXcQ", false},
      {"api elsewhere", "https://evil.example/youtubei/v1/player", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    site_.requests.clear();
    fs::remove_all(folder_path());
    std::vector<HttpResponse> answers;
    if (!c.api_location.empty()) answers.push_back({302, {{"location", c.api_location}}, ""});
    // No size in the answer: the probe meets the media redirect.
    answers.push_back(json_response(200, ok_answer(kId, media_url(kId, 1), std::nullopt)));
    site_.api["player"] = FakeSite::script(answers);
    site_.media_fault = [&c](const HttpRequest& r, std::size_t) -> std::optional<MediaFault> {
      if (c.media_location.empty() || url_parameter(r.url, "gen") != "1") return std::nullopt;
      return MediaFault::answer(302, c.media_location);
    };
    if (c.ok) {
      download(*client().open_video(kWatch));
      expect_complete(kId);
    } else {
      EXPECT_THROW(download(*client().open_video(kWatch)), SiteError);
      EXPECT_FALSE(fs::exists(file_for(kId)));
    }
    for (const auto& r : site_.requests) EXPECT_EQ(r.url.find("evil"), std::string::npos);
  }
}

TEST(IsMediaAddress, AllowsOnlyTheSitesHostsOverHttps) {
  struct {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://rr3---sn-abc.googlevideo.com/videoplayback?x=1", true},
      {"https://www.youtube.com/videoplayback", true},
      {"HTTPS://RR3---SN-ABC.GOOGLEVIDEO.COM/videoplayback", true},
      {"https://rr3---sn-abc.googlevideo.com:443/videoplayback", true},
      {"http://rr3---sn-abc.googlevideo.com/videoplayback", false},
      {"https://googlevideo.com/videoplayback", false},
      {"https://evilgooglevideo.com/videoplayback", false},
      {"https://rr3.googlevideo.com.evil.example/videoplayback", false},
      {"https://user@rr3---sn-abc.googlevideo.com/videoplayback", false},
      {"https://rr3---sn-abc.googlevideo.com:8443/videoplayback", false},
      {"/videoplayback", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_media_address(c.url), c.allowed) << c.url;
}

// --- Playlists

Json video_renderer(const std::string& id) {
  return {{"playlistVideoRenderer",
           {{"videoId", id}, {"title", {{"runs", Json::array({{{"text", "T" + id}}})}}}}}};
}

Json lockup(const std::string& id) {
  return {{"lockupViewModel",
           {{"contentType", "LOCKUP_CONTENT_TYPE_VIDEO"},
            {"contentId", id},
            {"metadata", {{"lockupMetadataViewModel", {{"title", {{"content", "T" + id}}}}}}}}}};
}

// The three places the site has put the next-page token.
Json token_entry(int placement, const std::string& token) {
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

HttpResponse first_page(Json items) {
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

HttpResponse next_page(Json items) {
  return json_response(
      200, {{"onResponseReceivedActions",
             Json::array({{{"appendContinuationItemsAction", {{"continuationItems", items}}}}})}});
}

// Answers each player call with a playable answer for the asked video.
FakeSite::Handler any_video_player() {
  return [](const HttpRequest& r) {
    const std::string id = find_string(parse_json(r.body), {"videoId"});
    return json_response(200, ok_answer(id, media_url(id, 1), 10));
  };
}

std::vector<std::string> drain(Playlist& playlist, FakeSite& site,
                               std::vector<std::size_t>* browse_calls = nullptr) {
  std::vector<std::string> titles;
  while (auto video = playlist.next_video()) {
    titles.push_back(video->title());
    if (browse_calls) browse_calls->push_back(site.calls_to("/browse").size());
  }
  return titles;
}

TEST_F(SiteClientTest, ReadsPlaylistsPageByPage) {
  Json deleted = video_renderer("ddddddddddd");
  deleted["playlistVideoRenderer"]["title"] = {{"simpleText", "[Deleted video]"}};
  Json unplayable = video_renderer("uuuuuuuuuuu");
  unplayable["playlistVideoRenderer"]["isPlayable"] = false;
  std::map<std::string, HttpResponse> pages = {
      {"", first_page(Json::array({video_renderer("aaaaaaaaaaa"), lockup("bbbbbbbbbbb"), deleted,
                                   token_entry(0, "P2")}))},
      {"P2", next_page(Json::array({lockup("ccccccccccc"), video_renderer("aaaaaaaaaaa"),
                                    unplayable, token_entry(1, "P3")}))},
      {"P3", next_page(Json::array({video_renderer("eeeeeeeeeee"), token_entry(2, "P4")}))},
      {"P4", next_page(Json::array({lockup("fffffffffff")}))},
  };
  site_.api["browse"] = [&pages](const HttpRequest& r) {
    return pages.at(find_string(parse_json(r.body), {"continuation"}));
  };
  site_.api["player"] = any_video_player();
  auto playlist = client().open_playlist("https://www.youtube.com/playlist?list=PLabc");
  EXPECT_EQ(playlist->title(), "Liste");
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
  EXPECT_EQ(find_string(first, {"context", "client", "clientName"}), "WEB");
  EXPECT_EQ(FakeSite::header_of(browses.at(0), "Origin"), "https://www.youtube.com");
}

TEST_F(SiteClientTest, PlaylistEndsOnARepeatedTokenOrEmptyPages) {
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

TEST_F(SiteClientTest, PlaylistErrorsQuoteTheSite) {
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

TEST_F(SiteClientTest, PlaylistVideosStartWithTheIdentityThatWorked) {
  site_.api["browse"] = FakeSite::script(
      {first_page(Json::array({video_renderer("aaaaaaaaaaa"), video_renderer("bbbbbbbbbbb")}))});
  site_.api["player"] = [](const HttpRequest& r) {
    const Json body = parse_json(r.body);
    const std::string id = find_string(body, {"videoId"});
    if (find_string(body, {"context", "client", "clientName"}) != "ANDROID") return kOutdated;
    return json_response(200, ok_answer(id, media_url(id, 1), 10));
  };
  auto playlist = client().open_playlist("https://www.youtube.com/playlist?list=PLabc");
  drain(*playlist, site_);
  EXPECT_EQ(player_versions(), (std::vector<std::string>{"1.04", "1.02", "21.02.35", "21.02.35"}));
}

// A mix answer of 20 new videos after `after`, counting on from it.
HttpResponse mix_page(int start) {
  Json contents = Json::array();
  for (int i = start; i < start + 20; ++i) {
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

TEST_F(SiteClientTest, MixesAreCappedAndFollowTheirLastVideo) {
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
      const std::string after = find_string(parse_json(r.body), {"videoId"});
      // Each page overlaps the previous one by its last video, as the site does.
      return mix_page(after.empty() || after == kId ? 0 : std::stoi(after.substr(3)));
    };
    auto playlist = client().open_playlist(c.url);
    EXPECT_EQ(playlist->title(), "Mix - X");
    const auto titles = drain(*playlist, site_);
    ASSERT_EQ(titles.size(), 50u);
    EXPECT_EQ(titles.back(), "Başlık mix00000049");
    const auto nexts = site_.calls_to("/next");
    ASSERT_EQ(nexts.size(), 3u);
    EXPECT_EQ(find_string(parse_json(nexts[0].body), {"videoId"}), c.first_video);
    EXPECT_EQ(find_string(parse_json(nexts[0].body), {"playlistId"}), "RDdQw4w9WgXcQ");
    EXPECT_EQ(find_string(parse_json(nexts[1].body), {"videoId"}), "mix00000019");
  }
}

}  // namespace
}  // namespace indir
