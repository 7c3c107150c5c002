#include "site/player.h"

#include <algorithm>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "base/errors.h"
#include "base/text.h"
#include "site/api_call.h"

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
  PlayerAnswer answer;
};

bool has_progressive_mp4(const PlayerAnswer& answer) {
  for (std::size_t i = 0; i < answer.formats.size(); ++i) {
    if (is_progressive_mp4(stream_info(answer.formats[i], static_cast<int>(i)))) return true;
  }
  return false;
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

PlayerJudgement judge_answer(PlayerAnswer a) {
  const std::string& r = a.reason;
  PlayerJudgement j;
  if (contains(r, "try again later")) {
    j = {PlayerVerdict::kLater, r, 0};
  } else if (auto refusal = final_refusal(a)) {
    j = std::move(*refusal);
  } else if (a.status == "OK" && r.empty()) {
    j = has_progressive_mp4(a) ? PlayerJudgement{PlayerVerdict::kUsable, "", 0}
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

PlayerJudgement judge(const ApiAnswer& answer) {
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
    return judge_answer(read_player(answer.body));
  } catch (const SiteError& e) {
    return try_next(e.what(), 2);
  }
}

PlayerJudgement ask_player(SiteContext& c, const std::string& video_id,
                           const SiteIdentity& identity) {
  const Json body = {{"videoId", video_id}, {"contentCheckOk", true}, {"racyCheckOk", true}};
  return judge(post_api(c, "player", identity, body));
}

// One identity's judgement. A refusal that came with our first visitor identity
// is asked once more with it; "try again later" waits and asks again.
PlayerJudgement ask_identity(SiteContext& c, const std::string& video_id,
                             const SiteIdentity& identity) {
  const bool had_visitor = !c.visitor.empty();
  PlayerJudgement j = ask_player(c, video_id, identity);
  if (j.verdict != PlayerVerdict::kUsable && !had_visitor && !c.visitor.empty()) {
    j = ask_player(c, video_id, identity);
  }
  for (std::size_t attempt = 0; j.verdict == PlayerVerdict::kLater; ++attempt) {
    if (attempt >= c.settings.backoff.size()) throw rate_limited(j.message);
    wait_before_retry(c, attempt);
    j = ask_player(c, video_id, identity);
  }
  return j;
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
  // Takes the `identity`-th identity's judgement. Throws SiteError when no other identity can
  // help: a final refusal, or "unavailable" from two different identities (not table rows).
  void take(PlayerJudgement j, const SiteIdentity& identity, std::size_t index) {
    if (j.verdict == PlayerVerdict::kStop) throw SiteError(j.message);
    if (j.answer.status == "ERROR" && contains(j.answer.reason, "unavailable") &&
        unavailable_from_.insert(identity.name).second && unavailable_from_.size() >= 2) {
      throw SiteError(j.message);
    }
    // An OK that carries a reason is broken (seen on ended live streams), not playable.
    if (j.answer.status == "OK" && j.answer.reason.empty() && !playable_) {
      playable_ = PlayerResult{j.answer, index};
    }
    all_outdated_ = all_outdated_ && j.outdated;
    if (j.weight > worst_.weight) worst_ = std::move(j);
  }

  // The answer that plays without a stream we save, else the most telling failure.
  PlayerResult conclude() {
    if (playable_) return std::move(*playable_);
    if (all_outdated_) throw SiteError(std::string(kOutdatedIdentities));
    throw SiteError(worst_.message);
  }

 private:
  std::optional<PlayerResult> playable_;
  PlayerJudgement worst_;
  bool all_outdated_ = true;
  std::set<std::string_view> unavailable_from_;
};

}  // namespace

PlayerResult fetch_player(SiteContext& context, const std::string& video_id, std::size_t first) {
  const auto& identities = context.settings.player_identities;
  FallbackRecord record;
  for (std::size_t i : identity_order(first, identities.size())) {
    PlayerJudgement j = ask_identity(context, video_id, identities[i]);
    if (j.verdict == PlayerVerdict::kUsable) {
      context.preferred = i;
      return {std::move(j.answer), i};
    }
    record.take(std::move(j), identities[i], i);
  }
  return record.conclude();
}

StreamInfo stream_info(const SiteFormat& format, int index) {
  return {format.progressive, format.extension, format.resolution, index};
}

}  // namespace indir
