#include "site/site_client.h"

#include <algorithm>
#include <cctype>
#include <deque>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "base/errors.h"
#include "base/text.h"
#include "base/url.h"
#include "fetch/range_plan.h"
#include "site/file_names.h"
#include "site/site_address.h"
#include "site/site_json.h"

namespace indir {
namespace fs = std::filesystem;
namespace {

// --- Addresses we may be sent to

bool contains(std::string_view text, std::string_view part) {
  return ascii_lower(text).find(part) != std::string::npos;
}

bool is_api_host(const std::string& host) {
  return host == "www.youtube.com" || host == "youtubei.googleapis.com";
}

bool is_media_host(const std::string& host) {
  constexpr std::string_view kMedia = ".googlevideo.com";
  return host == "www.youtube.com" || (host.size() > kMedia.size() && host.ends_with(kMedia));
}

}  // namespace

bool is_media_address(std::string_view url) { return is_media_host(https_host(url)); }

namespace {

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// --- One download's shared state

struct Session {
  Session(Http& h, MediaFetcher& f, SiteHooks k, const SiteSettings& t)
      : http(h), fetcher(f), hooks(std::move(k)), settings(t) {}

  Http& http;
  MediaFetcher& fetcher;
  SiteHooks hooks;
  const SiteSettings& settings;
  std::string visitor;        // learned from the first answer that has one, never changed
  std::size_t preferred = 0;  // the player identity that worked last
};

void wait_before_retry(Session& s, std::size_t attempt) {
  const auto base = s.settings.backoff[attempt];
  const double spread = 1.0 + 0.25 * s.hooks.jitter();
  s.hooks.sleep(std::chrono::milliseconds(
      static_cast<std::chrono::milliseconds::rep>(static_cast<double>(base.count()) * spread)));
}

std::string quote_site(std::string_view reason) {
  if (reason.empty()) return "";
  return " (sitenin dediği: \"" + std::string(reason) + "\")";
}

SiteError rate_limited(std::string_view reason) {
  return SiteError("site çok sık istek yapıldığını söylüyor, bir süre bekleyip yeniden deneyin" +
                   (reason.empty() ? std::string(" (HTTP 429)") : quote_site(reason)));
}

// --- The JSON API

struct ApiAnswer {
  long status = 0;
  Json body;  // null when the answer was not JSON
};

Json client_context(const Session& s, const SiteIdentity& identity) {
  Json client = {{"clientName", identity.name},
                 {"clientVersion", identity.version},
                 {"hl", s.settings.language},
                 {"gl", s.settings.region}};
  if (!s.visitor.empty()) client["visitorData"] = s.visitor;
  const Json device = parse_json(identity.device_json);
  for (const auto& [key, value] : device.items()) client[key] = value;
  return {{"client", client}};
}

HttpRequest api_request(const Session& s, std::string_view endpoint, const SiteIdentity& identity,
                        Json body) {
  body["context"] = client_context(s, identity);
  HttpRequest request;
  request.method = "POST";
  request.url = std::string(s.settings.api_base) + "/youtubei/v1/" + std::string(endpoint) +
                "?prettyPrint=false";
  request.headers = {{"Content-Type", "application/json"},
                     {"User-Agent", std::string(identity.user_agent)},
                     {"X-YouTube-Client-Name", std::to_string(identity.number)},
                     {"X-YouTube-Client-Version", std::string(identity.version)}};
  if (!s.visitor.empty()) request.headers.emplace_back("X-Goog-Visitor-Id", s.visitor);
  if (identity.browser) request.headers.emplace_back("Origin", "https://www.youtube.com");
  request.body = body.dump();
  return request;
}

// Sends `request` through `send`, following redirects only to https addresses
// on the hosts that `allowed` names; `who` names the sender in the failures.
template <typename Send>
HttpResponse follow_redirects(HttpRequest request, int max_redirects,
                              bool (*allowed)(const std::string& host), std::string_view who,
                              const Send& send) {
  for (int hop = 0; hop <= max_redirects; ++hop) {
    HttpResponse response = send(request);
    if (!is_redirect(response.status)) return response;
    const std::string target = resolve_location(request.url, response.header("location"));
    if (!allowed(https_host(target))) {
      throw SiteError(std::string(who) + " beklenmeyen bir adrese yönlendirdi: " + target);
    }
    request.url = target;
  }
  throw SiteError(std::string(who) + " çok fazla yönlendirme yaptı");
}

// Sends an API request, following redirects only within the site's API hosts.
// The JSON endpoints are not known to redirect, so the request is sent again
// unchanged to the new address.
HttpResponse send_api(Session& s, HttpRequest request) {
  return follow_redirects(
      std::move(request), s.settings.max_redirects, is_api_host, "site",
      [&s](const HttpRequest& r) { return s.http.send(r, s.settings.max_json_bytes); });
}

// One API call with retries on rate limits, server errors and network faults.
// The first visitorData seen is kept for the rest of the download.
ApiAnswer post_api(Session& s, std::string_view endpoint, const SiteIdentity& identity,
                   const Json& body) {
  for (std::size_t attempt = 0;; ++attempt) {
    const bool may_retry = attempt < s.settings.backoff.size();
    try {
      HttpResponse response = send_api(s, api_request(s, endpoint, identity, body));
      if ((response.status == 429 || response.status >= 500) && may_retry) {
        wait_before_retry(s, attempt);
        continue;
      }
      if (response.status == 429) throw rate_limited("");
      if (response.status >= 500) {
        throw SiteError("sitenin sunucusu hata verdi (HTTP " + std::to_string(response.status) +
                        ")");
      }
      ApiAnswer answer{response.status, Json::parse(response.body, nullptr, false)};
      if (answer.body.is_discarded()) answer.body = nullptr;
      if (s.visitor.empty())
        s.visitor = find_string(answer.body, {"responseContext", "visitorData"});
      return answer;
    } catch (const NetworkError&) {
      if (!may_retry) throw;
      wait_before_retry(s, attempt);
    }
  }
}

// A non-200 answer of a page request as a SiteError quoting the site.
SiteError refused_page(const ApiAnswer& answer, std::string_view what) {
  const ApiError error = read_api_error(answer.body);
  if (answer.status == 400 && error.status == "FAILED_PRECONDITION") {
    return SiteError("sitenin istemci kimlikleri eskimiş, indir'in güncellenmesi gerek");
  }
  return SiteError(std::string(what) + " açılamadı (HTTP " + std::to_string(answer.status) + ")" +
                   quote_site(error.message));
}

// --- The player, with identity fallback

enum class Verdict { kUsable, kNext, kStop, kLater };

struct Judgement {
  Judgement() = default;
  Judgement(Verdict v, std::string m, int w) : verdict(v), message(std::move(m)), weight(w) {}

  Verdict verdict = Verdict::kNext;
  std::string message;  // Turkish, for the user
  int weight = 0;       // how telling the message is when every identity fails
  bool outdated = false;
  PlayerAnswer answer;
};

bool has_plain_mp4(const PlayerAnswer& answer) {
  return std::any_of(answer.formats.begin(), answer.formats.end(),
                     [](const SiteFormat& f) { return f.progressive && f.extension == "mp4"; });
}

Judgement try_next(std::string message, int weight) {
  return {Verdict::kNext, std::move(message), weight};
}
Judgement give_up(std::string message) { return {Verdict::kStop, std::move(message), 0}; }

// Answers that no other identity will change, or nothing.
std::optional<Judgement> final_refusal(const PlayerAnswer& a) {
  const std::string& r = a.reason;
  if (contains(r, "private")) return give_up("video özel" + quote_site(r));
  if (contains(r, "removed") || contains(r, "terminated") || contains(r, "no longer available")) {
    return give_up("video kaldırılmış" + quote_site(r));
  }
  if (a.status.starts_with("AGE_") || contains(r, "confirm your age") ||
      contains(r, "age-restricted")) {
    return give_up("video yaş doğrulaması istiyor, oturum açmadan indirmenin yolu yok" +
                   quote_site(r));
  }
  if (a.status == "LIVE_STREAM_OFFLINE" || a.live) {
    return give_up("canlı ya da henüz başlamamış yayınlar indirilemez" + quote_site(r));
  }
  if (a.status == "CONTENT_CHECK_REQUIRED") {
    return give_up("video içerik uyarısı yüzünden açılamıyor" + quote_site(r));
  }
  return std::nullopt;
}

Judgement judge_answer(PlayerAnswer a) {
  const std::string& r = a.reason;
  Judgement j;
  if (contains(r, "try again later")) {
    j = {Verdict::kLater, r, 0};
  } else if (auto refusal = final_refusal(a)) {
    j = std::move(*refusal);
  } else if (a.status == "OK" && r.empty()) {
    j = has_plain_mp4(a)
            ? Judgement{Verdict::kUsable, "", 0}
            : try_next("bu videonun görüntüyle sesi bir arada taşıyan MP4 akışı yok", 2);
  } else if (a.status == "LOGIN_REQUIRED" && contains(r, "bot")) {
    j = try_next(
        "site bu internet bağlantısından robot denetimi istiyor, programın yapabileceği bir şey "
        "yok; bir süre sonra ya da başka bir bağlantıdan deneyin" +
            quote_site(r),
        5);
  } else if (a.status == "LOGIN_REQUIRED") {
    j = try_next("site oturum açılmasını istiyor" + quote_site(r), 4);
  } else if (a.status == "ERROR" && contains(r, "unavailable")) {
    j = try_next("video erişilebilir değil" + quote_site(r), 3);
  } else {
    j = try_next("video oynatılamıyor" + quote_site(r.empty() ? a.status : r), 3);
  }
  j.answer = std::move(a);
  return j;
}

Judgement judge(const ApiAnswer& answer) {
  if (answer.status == 400) {
    Judgement j = try_next("sitenin istemci kimlikleri eskimiş, indir'in güncellenmesi gerek", 1);
    j.outdated = true;
    return j;
  }
  if (answer.status == 403) return try_next("site bu istemci kimliğini reddetti (HTTP 403)", 2);
  if (answer.status != 200) {
    return try_next("site beklenmeyen bir cevap verdi (HTTP " + std::to_string(answer.status) + ")",
                    2);
  }
  try {
    return judge_answer(read_player(answer.body));
  } catch (const SiteError& e) {
    return try_next(e.what(), 2);
  }
}

Json player_body(const std::string& video_id) {
  return {{"videoId", video_id}, {"contentCheckOk", true}, {"racyCheckOk", true}};
}

// One identity's verdict. A refusal that came with our first visitor identity
// is asked once more with it; "try again later" waits and asks again.
Judgement ask_identity(Session& s, const std::string& video_id, const SiteIdentity& identity) {
  const bool had_visitor = !s.visitor.empty();
  Judgement j = judge(post_api(s, "player", identity, player_body(video_id)));
  if (j.verdict != Verdict::kUsable && !had_visitor && !s.visitor.empty()) {
    j = judge(post_api(s, "player", identity, player_body(video_id)));
  }
  for (std::size_t attempt = 0; j.verdict == Verdict::kLater; ++attempt) {
    if (attempt >= s.settings.backoff.size()) throw rate_limited(j.message);
    wait_before_retry(s, attempt);
    j = judge(post_api(s, "player", identity, player_body(video_id)));
  }
  return j;
}

struct PlayerResult {
  PlayerAnswer answer;
  std::size_t identity = 0;  // index into the player identities
};

std::vector<std::size_t> identity_order(std::size_t first, std::size_t count) {
  std::vector<std::size_t> order{first};
  for (std::size_t i = 0; i < count; ++i) {
    if (i != first) order.push_back(i);
  }
  return order;
}

// The player answer of the first identity that gives a plain progressive MP4,
// trying `first` before the rest in table order. An answer that plays but has
// no such stream is returned when nothing better comes. Throws SiteError with
// the most telling reason when every identity fails.
PlayerResult fetch_player(Session& s, const std::string& video_id, std::size_t first) {
  const auto& identities = s.settings.player_identities;
  std::optional<PlayerResult> playable;
  Judgement worst;
  bool all_outdated = true;
  std::set<std::string_view> unavailable_from;  // identities, not table rows
  for (std::size_t i : identity_order(first, identities.size())) {
    Judgement j = ask_identity(s, video_id, identities[i]);
    if (j.verdict == Verdict::kUsable) {
      s.preferred = i;
      return {std::move(j.answer), i};
    }
    if (j.verdict == Verdict::kStop) throw SiteError(j.message);
    if (j.answer.status == "ERROR" && contains(j.answer.reason, "unavailable") &&
        unavailable_from.insert(identities[i].name).second && unavailable_from.size() >= 2) {
      throw SiteError(j.message);
    }
    // An OK that carries a reason is broken (seen on ended live streams), not playable.
    if (j.answer.status == "OK" && j.answer.reason.empty() && !playable) {
      playable = PlayerResult{j.answer, i};
    }
    all_outdated = all_outdated && j.outdated;
    if (j.weight > worst.weight) worst = std::move(j);
  }
  if (playable) return std::move(*playable);
  if (all_outdated)
    throw SiteError("sitenin istemci kimlikleri eskimiş, indir'in güncellenmesi gerek");
  throw SiteError(worst.message);
}

// --- Media

fs::path utf8_path(std::string_view text) {
  return fs::path(std::u8string(text.begin(), text.end()));
}

enum class RangeOutcome { kDone, kForbidden, kRetry };

// One video's stream, from its size to the complete file under its final name.
// The ranges themselves are the fetcher's job; this keeps the address fresh.
class MediaDownload {
 public:
  MediaDownload(Session& s, PlayerResult& player, const std::string& video_id, int itag,
                const fs::path& final_path)
      : s_(s), player_(player), video_id_(video_id), itag_(itag), final_(final_path) {
    part_ = final_;
    part_ += utf8_path(kPartSuffix);
    take_format();
  }

  void run() {
    const std::uint64_t total = total_size();
    std::error_code ec;
    if (fs::is_regular_file(final_, ec) && fs::file_size(final_, ec) == total && !ec) return;
    s_.fetcher.fetch(part_, total, location(), [this] {
      player_ = fetch_player(s_, video_id_, player_.identity);
      take_format();
      return location();
    });
    fs::rename(part_, final_, ec);
    if (ec) throw StorageError("dosya son adına taşınamadı: " + utf8_name(final_));
  }

 private:
  MediaLocation location() const { return {url_, user_agent_}; }

  // The stream of our itag in the current player answer, with its address.
  void take_format() {
    const auto& formats = player_.answer.formats;
    const auto found = std::find_if(formats.begin(), formats.end(),
                                    [this](const SiteFormat& f) { return f.itag == itag_; });
    if (found == formats.end()) throw SiteError("site bu videonun seçilen akışını artık vermiyor");
    if (!is_media_address(found->url)) {
      throw SiteError("sitenin verdiği akış adresi beklenmeyen bir sunucuya gidiyor");
    }
    url_ = found->url;
    size_hint_ = found->content_length;
    user_agent_ = std::string(s_.settings.player_identities[player_.identity].user_agent);
  }

  // A fresh address from the player, same identity first. Bounded: addresses
  // that fail before any byte arrives are not asked for forever.
  void refresh() {
    if (++refreshes_ > s_.settings.max_refreshes) {
      throw SiteError("site akışı vermeyi reddediyor (HTTP 403), yeni adres de işe yaramadı");
    }
    player_ = fetch_player(s_, video_id_, player_.identity);
    take_format();
  }

  bool expired() const { return url_has_expired(url_, s_.hooks.now()); }

  // The stream's size: from the player answer, else from the Content-Range of
  // a one-byte request (the site may leave contentLength out).
  std::uint64_t total_size() {
    for (;;) {
      if (expired()) refresh();
      if (size_hint_) return *size_hint_;
      std::optional<ContentRange> range;
      const RangeOutcome outcome = probe_size(&range);
      if (outcome == RangeOutcome::kDone) return range->total;
      if (outcome == RangeOutcome::kForbidden) {
        refresh();
      } else {
        if (failures_ >= s_.settings.backoff.size()) {
          throw NetworkError("videonun boyu öğrenilemedi (" + last_problem_ + ")");
        }
        wait_before_retry(s_, failures_++);
      }
    }
  }

  // GET bytes 0-0, redirects followed within the media hosts.
  RangeOutcome probe_size(std::optional<ContentRange>* range) {
    std::size_t received = 0;
    const BodySink sink = [&](const char*, std::size_t size) {
      received += size;
      return received <= 1;
    };
    HttpRequest request;
    request.url = url_;
    request.headers = {{"User-Agent", user_agent_}, {"Range", "bytes=0-0"}};
    HttpResponse response;
    try {
      response = fetch_following_redirects(request, sink);
    } catch (const NetworkError& e) {
      last_problem_ = e.what();
      return RangeOutcome::kRetry;
    }
    if (response.status == 403) return RangeOutcome::kForbidden;
    *range = parse_content_range(response.header("content-range"));
    if (response.status == 206 && *range && (*range)->first == 0 && (*range)->last == 0) {
      return RangeOutcome::kDone;
    }
    last_problem_ = "HTTP " + std::to_string(response.status);
    return RangeOutcome::kRetry;
  }

  HttpResponse fetch_following_redirects(HttpRequest request, const BodySink& sink) {
    return follow_redirects(std::move(request), s_.settings.max_redirects, is_media_host,
                            "video sunucusu",
                            [&](const HttpRequest& r) { return s_.http.fetch(r, sink); });
  }

  static std::string utf8_name(const fs::path& path) {
    const std::u8string name = path.u8string();
    return std::string(name.begin(), name.end());
  }

  Session& s_;
  PlayerResult& player_;
  const std::string& video_id_;
  const int itag_;
  const fs::path final_;
  fs::path part_;
  std::string url_;
  std::string user_agent_;
  std::optional<std::uint64_t> size_hint_;
  int refreshes_ = 0;
  std::size_t failures_ = 0;
  std::string last_problem_;
};

// --- Videos and playlists

class SiteVideo : public Video {
 public:
  SiteVideo(std::shared_ptr<Session> session, std::string id, std::string list_title)
      : s_(std::move(session)), id_(std::move(id)), list_title_(std::move(list_title)) {}

  std::string title() override {
    const std::string& site_title = player().answer.title;
    return site_title.empty() ? list_title_ : site_title;
  }

  std::vector<StreamInfo> streams() override {
    std::vector<StreamInfo> out;
    const auto& formats = player().answer.formats;
    for (std::size_t i = 0; i < formats.size(); ++i) {
      out.push_back({formats[i].progressive, formats[i].extension, formats[i].resolution,
                     static_cast<int>(i)});
    }
    return out;
  }

  void download(const StreamInfo& stream, const std::string& folder) override {
    const auto& formats = player().answer.formats;
    if (stream.index < 0 || static_cast<std::size_t>(stream.index) >= formats.size()) {
      throw SiteError("seçilen akış bu videoya ait değil");
    }
    const fs::path dir = utf8_path(folder);
    std::error_code ec;
    if (!dir.empty()) fs::create_directories(dir, ec);
    if (ec) throw StorageError("klasör oluşturulamadı: " + folder);
    const fs::path target = dir / utf8_path(video_file_name(title(), id_));
    MediaDownload(*s_, *player_, id_, formats[static_cast<std::size_t>(stream.index)].itag, target)
        .run();
  }

 private:
  PlayerResult& player() {
    if (!player_) player_ = fetch_player(*s_, id_, s_->preferred);
    return *player_;
  }

  std::shared_ptr<Session> s_;
  std::string id_;
  std::string list_title_;
  std::optional<PlayerResult> player_;
};

// A playlist or a mix, read a page at a time as its videos are used up.
class SitePlaylist : public Playlist {
 public:
  SitePlaylist(std::shared_ptr<Session> session, SiteAddress address)
      : s_(std::move(session)),
        address_(std::move(address)),
        mix_(address_.playlist_id.starts_with("RD")) {
    const ListPage page = mix_ ? read_mix_page(ask_mix(address_.video_id)) : first_page();
    title_ = page.title;
    take(page);
  }

  std::string title() override { return title_; }

  std::unique_ptr<Video> next_video() override {
    while (pending_.empty() && !done_) take(next_page());
    if (pending_.empty()) return nullptr;
    ListEntry entry = std::move(pending_.front());
    pending_.pop_front();
    return std::make_unique<SiteVideo>(s_, std::move(entry.video_id), std::move(entry.title));
  }

 private:
  ListPage first_page() {
    const ApiAnswer answer = post_api(*s_, "browse", s_->settings.browse_identity,
                                      {{"browseId", "VL" + address_.playlist_id}});
    if (answer.status != 200) throw refused_page(answer, "oynatma listesi");
    return read_playlist_page(answer.body);
  }

  ListPage next_page() {
    if (mix_) return read_mix_page(ask_mix(last_id_));
    const ApiAnswer answer =
        post_api(*s_, "browse", s_->settings.browse_identity, {{"continuation", token_}});
    if (answer.status != 200) throw refused_page(answer, "oynatma listesinin devamı");
    return read_playlist_continuation(answer.body);
  }

  Json ask_mix(const std::string& video_id) {
    Json body = {{"playlistId", address_.playlist_id}};
    if (!video_id.empty()) body["videoId"] = video_id;
    const ApiAnswer answer = post_api(*s_, "next", s_->settings.browse_identity, body);
    if (answer.status != 200) throw refused_page(answer, "karışık liste");
    return answer.body;
  }

  // Queues the page's new videos and decides whether another page is worth
  // asking for: a missing or repeated token, two pages without anything new,
  // or a full mix end the list.
  void take(const ListPage& page) {
    std::size_t added = 0;
    for (const ListEntry& entry : page.entries) {
      if (mix_ && seen_.size() >= s_->settings.mix_cap) break;
      if (!seen_.insert(entry.video_id).second) continue;
      pending_.push_back(entry);
      ++added;
    }
    if (!page.entries.empty()) last_id_ = page.entries.back().video_id;
    empty_pages_ = added == 0 ? empty_pages_ + 1 : 0;
    if (mix_) {
      done_ = added == 0 || seen_.size() >= s_->settings.mix_cap;
      return;
    }
    token_ = page.continuation;
    done_ = token_.empty() || !tokens_.insert(token_).second || empty_pages_ >= 2;
  }

  std::shared_ptr<Session> s_;
  SiteAddress address_;
  bool mix_;
  std::string title_;
  std::deque<ListEntry> pending_;
  std::set<std::string> seen_;
  std::set<std::string> tokens_;
  std::string token_;
  std::string last_id_;
  int empty_pages_ = 0;
  bool done_ = false;
};

SiteHooks with_defaults(SiteHooks hooks) {
  if (!hooks.sleep)
    hooks.sleep = [](std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms); };
  if (!hooks.now) {
    hooks.now = [] {
      return static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                           std::chrono::system_clock::now().time_since_epoch())
                                           .count());
    };
  }
  if (!hooks.jitter) {
    hooks.jitter = [engine = std::minstd_rand(std::random_device{}())]() mutable {
      return std::uniform_real_distribution<double>(0.0, 1.0)(engine);
    };
  }
  return hooks;
}

// The real client owns its transport.
class RealClient : public VideoClient {
 public:
  RealClient()
      : http_(make_http()),
        fetcher_(make_media_fetcher(is_media_address)),
        client_(*http_, *fetcher_, {}) {}
  std::unique_ptr<Playlist> open_playlist(const std::string& url) override {
    return client_.open_playlist(url);
  }
  std::unique_ptr<Video> open_video(const std::string& url) override {
    return client_.open_video(url);
  }

 private:
  std::unique_ptr<Http> http_;
  std::unique_ptr<MediaFetcher> fetcher_;
  SiteClient client_;
};

}  // namespace

SiteClient::SiteClient(Http& http, MediaFetcher& fetcher, SiteHooks hooks,
                       const SiteSettings& settings)
    : http_(http),
      fetcher_(fetcher),
      hooks_(with_defaults(std::move(hooks))),
      settings_(settings) {}

std::unique_ptr<Playlist> SiteClient::open_playlist(const std::string& url) {
  SiteAddress address = parse_site_address(url);
  if (address.playlist_id.empty()) throw SiteError("adreste bir oynatma listesi kimliği yok");
  auto session = std::make_shared<Session>(http_, fetcher_, hooks_, settings_);
  return std::make_unique<SitePlaylist>(std::move(session), std::move(address));
}

std::unique_ptr<Video> SiteClient::open_video(const std::string& url) {
  std::string id = video_id_of(url);
  auto session = std::make_shared<Session>(http_, fetcher_, hooks_, settings_);
  return std::make_unique<SiteVideo>(std::move(session), std::move(id), "");
}

std::unique_ptr<VideoClient> make_video_client() { return std::make_unique<RealClient>(); }

}  // namespace indir
