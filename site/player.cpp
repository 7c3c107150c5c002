#include "site/player.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "base/errors.h"
#include "base/text.h"

namespace indir {
namespace {

bool contains(std::string_view text, std::string_view part) {
  return ascii_lower(text).find(part) != std::string::npos;
}

// What one identity's answer means for the search through the identities.
enum class PlayerVerdict {
  kUsable,  // has a stream we save: stop and use it
  kNext,    // ask the next identity
  kStop,    // no identity will do better: give up with the message
  kLater,   // "try again later": wait, then ask the same identity again
};

struct PlayerJudgement {
  PlayerJudgement() = default;
  PlayerJudgement(PlayerVerdict v, std::string m, int w)
      : verdict(v), message(std::move(m)), weight(w) {}

  PlayerVerdict verdict = PlayerVerdict::kNext;
  std::string message;  // Turkish, for the user
  int weight = 0;       // how telling the message is when every identity fails
  bool outdated = false;
  std::exception_ptr error;  // thrown instead of a SiteError with `message`, when set
  PlayerAnswer answer;
};

// Weights of the reasons that end a search without a usable answer.
constexpr int kRateLimitWeight = 6;  // session-wide: asking anyone else would not help
constexpr int kRefusalWeight = 4;    // a stream cut off past the player (video.refusal)

bool has_progressive_mp4(const PlayerAnswer& answer) {
  for (std::size_t i = 0; i < answer.formats.size(); ++i) {
    if (is_progressive_mp4(stream_info(answer.formats[i], static_cast<int>(i)))) return true;
  }
  return false;
}

// An H.264 MP4 picture of 360 lines, upright (640x360) or portrait (360x640).
bool is_joinable_picture(const SiteFormat& f) {
  const bool is_360 =
      f.resolution.starts_with("360p") || (f.width > 0 && std::min(f.width, f.height) == 360);
  return !f.progressive && f.media_type == "video/mp4" && f.codecs.starts_with("avc1") && is_360;
}

bool is_joinable_sound(const SiteFormat& f) {
  return !f.progressive && f.media_type == "audio/mp4" && f.codecs.starts_with("mp4a.40");
}

// The format with `preferred` itag among those that fit, else the first that fits.
std::optional<std::size_t> pick(const std::vector<SiteFormat>& formats,
                                bool (*fits)(const SiteFormat&), int preferred) {
  std::optional<std::size_t> found;
  for (std::size_t i = 0; i < formats.size(); ++i) {
    if (!fits(formats[i])) continue;
    if (formats[i].itag == preferred) return i;
    if (!found) found = i;
  }
  return found;
}

PlayerJudgement try_next(std::string message, int weight) {
  return {PlayerVerdict::kNext, std::move(message), weight};
}
PlayerJudgement give_up(std::string message) {
  return {PlayerVerdict::kStop, std::move(message), 0};
}

// Answers that no other identity will change, or nothing.
std::optional<PlayerJudgement> final_refusal(const PlayerAnswer& a) {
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

PlayerJudgement judge_answer(PlayerAnswer a, const SiteIdentity& identity,
                             const SiteSettings& settings) {
  const std::string& r = a.reason;
  PlayerJudgement j;
  if (contains(r, "try again later")) {
    j = {PlayerVerdict::kLater, r, 0};
  } else if (auto refusal = final_refusal(a)) {
    j = std::move(*refusal);
  } else if (a.status == "OK" && r.empty()) {
    j = offers_saveable_stream(a, identity, settings)
            ? PlayerJudgement{PlayerVerdict::kUsable, "", 0}
            : try_next(std::string(kNoProgressiveMp4), 2);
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

PlayerJudgement judge(const ApiAnswer& answer, const SiteIdentity& identity,
                      const SiteSettings& settings) {
  if (answer.status == 400) {
    PlayerJudgement j = try_next(std::string(kOutdatedIdentities), 1);
    j.outdated = true;
    return j;
  }
  if (answer.status == 403) return try_next("site bu istemci kimliğini reddetti (HTTP 403)", 2);
  if (answer.status != 200) {
    return try_next("site beklenmeyen bir cevap verdi (HTTP " + std::to_string(answer.status) + ")",
                    2);
  }
  try {
    return judge_answer(read_player(answer.body), identity, settings);
  } catch (const SiteError& e) {
    return try_next(e.what(), 2);
  }
}

// A request that failed after its retries, kept to be thrown as it was if nothing better comes.
PlayerJudgement failed_request(const Error& e, int weight) {
  PlayerJudgement j = try_next(e.what(), weight);
  j.error = std::current_exception();
  return j;
}

// One player request (and its HTTP retries), never sending `params`: an old value of it makes
// some identities call public videos unavailable.
PlayerJudgement ask_player(SiteContext& c, const std::string& video_id,
                           const SiteIdentity& identity, CallBudget& budget) {
  const Json body = {{"videoId", video_id}, {"contentCheckOk", true}, {"racyCheckOk", true}};
  try {
    return judge(post_api(c, "player", identity, body, &budget), identity, c.settings);
  } catch (const RateLimited& e) {
    return failed_request(e, kRateLimitWeight);
  } catch (const ServerFailing& e) {
    return failed_request(e, 2);
  } catch (const NoAnswer&) {
    throw;  // no other identity gets an answer from a site that does not answer
  } catch (const LastingNetworkError&) {
    throw;
  } catch (const NetworkError& e) {
    return failed_request(e, 2);
  }
}

// "Try again later" is the session's rate limit: wait, growing, and ask again while the budget
// lasts; then give up on every identity alike.
PlayerJudgement wait_out_rate_limit(SiteContext& c, const std::string& video_id,
                                    const SiteIdentity& identity, CallBudget& budget,
                                    PlayerJudgement j) {
  RetryCount count;
  while (j.verdict == PlayerVerdict::kLater) {
    if (budget.spent() || !wait_to_retry(c, count, c.settings.later_retry, Trouble::kBusy)) {
      throw rate_limited(j.message);
    }
    j = ask_player(c, video_id, identity, budget);
  }
  return j;
}

// One identity's judgement. Most videos refuse a caller without a visitor identity, and the
// refusal hands one out: only then is the same identity asked again, with it.
PlayerJudgement ask_identity(SiteContext& c, const std::string& video_id,
                             const SiteIdentity& identity, CallBudget& budget) {
  const bool had_visitor = !c.visitor.empty();
  PlayerJudgement j = ask_player(c, video_id, identity, budget);
  if (j.verdict == PlayerVerdict::kNext && j.answer.status == "LOGIN_REQUIRED" && !had_visitor &&
      !c.visitor.empty() && !budget.spent()) {
    j = ask_player(c, video_id, identity, budget);
  }
  return wait_out_rate_limit(c, video_id, identity, budget, std::move(j));
}

std::vector<std::size_t> identity_order(std::size_t first, std::size_t count) {
  std::vector<std::size_t> order{first};
  for (std::size_t i = 0; i < count; ++i) {
    if (i != first) order.push_back(i);
  }
  return order;
}

// What the search has learned from the identities that did not give a usable answer.
class FallbackRecord {
 public:
  explicit FallbackRecord(const VideoState& video) : video_(video) {
    if (!video.refusal.empty()) worst_ = try_next(video.refusal, kRefusalWeight);
  }

  // False for an identity switched off, ended for this video, or whose other version has
  // already said all there is to say (anything but "outdated").
  bool worth_asking(const SiteIdentity& identity) const {
    return identity.enabled && !video_.ended.contains(identity.name) &&
           !settled_.contains(identity.name);
  }

  // Takes the `identity`-th identity's judgement. Throws SiteError when no other identity can
  // help: a final refusal, or "unavailable" from two different identities (not versions).
  void take(PlayerJudgement j, const SiteIdentity& identity, std::size_t index) {
    if (j.verdict == PlayerVerdict::kStop) throw SiteError(j.message);
    if (!j.outdated) settled_.insert(identity.name);
    if (j.answer.status == "ERROR" && contains(j.answer.reason, "unavailable") &&
        unavailable_from_.insert(identity.name).second && unavailable_from_.size() >= 2) {
      throw SiteError(j.message);
    }
    // An OK that carries a reason is broken (seen on ended live streams), not playable.
    if (j.answer.status == "OK" && j.answer.reason.empty() && !playable_) {
      playable_ = PlayerResult{j.answer, index, false};
    }
    if (j.weight > worst_.weight) worst_ = std::move(j);
  }

  // The answer that plays without a stream we save, else the most telling failure.
  PlayerResult conclude() {
    if (playable_) return std::move(*playable_);
    if (worst_.error) std::rethrow_exception(worst_.error);
    if (worst_.message.empty()) throw SiteError("bu video için sorulacak istemci kimliği kalmadı");
    throw SiteError(worst_.message);
  }

 private:
  const VideoState& video_;
  std::optional<PlayerResult> playable_;
  PlayerJudgement worst_;
  std::set<std::string_view> settled_;
  std::set<std::string_view> unavailable_from_;
};

}  // namespace

PlayerResult fetch_player(SiteContext& context, const VideoState& video, std::size_t first,
                          CallBudget& budget) {
  const auto& identities = context.settings.player_identities;
  FallbackRecord record(video);
  for (std::size_t i : identity_order(first, identities.size())) {
    if (!record.worth_asking(identities[i])) continue;
    if (budget.spent()) break;
    PlayerJudgement j = ask_identity(context, video.video_id, identities[i], budget);
    if (j.verdict == PlayerVerdict::kUsable) {
      context.preferred = i;
      return {std::move(j.answer), i, true};
    }
    record.take(std::move(j), identities[i], i);
  }
  return record.conclude();
}

std::optional<JoinablePair> joinable_pair(const PlayerAnswer& answer, const SiteIdentity& identity,
                                          const SiteSettings& settings) {
  if (!identity.adaptive_without_token) return std::nullopt;
  const auto picture = pick(answer.formats, is_joinable_picture, settings.joined_picture_itag);
  const auto sound = pick(answer.formats, is_joinable_sound, settings.joined_sound_itag);
  if (!picture || !sound) return std::nullopt;
  return JoinablePair{*picture, *sound};
}

bool offers_saveable_stream(const PlayerAnswer& answer, const SiteIdentity& identity,
                            const SiteSettings& settings) {
  return has_progressive_mp4(answer) || joinable_pair(answer, identity, settings).has_value();
}

std::vector<StreamInfo> list_streams(const PlayerResult& player, const SiteSettings& settings) {
  std::vector<StreamInfo> out;
  const auto& formats = player.answer.formats;
  if (joinable_pair(player.answer, settings.player_identities[player.identity], settings)) {
    out.push_back({.progressive = true,
                   .extension = "mp4",
                   .resolution = "360p",
                   .index = kJoinedIndex,
                   .joined = true});
  }
  for (std::size_t i = 0; i < formats.size(); ++i) {
    out.push_back(stream_info(formats[i], static_cast<int>(i)));
  }
  return out;
}

StreamInfo stream_info(const SiteFormat& format, int index) {
  return {format.progressive, format.extension, format.resolution, index};
}

}  // namespace indir
