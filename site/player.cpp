#include "site/player.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "base/errors.h"
#include "base/picture_label.h"
#include "base/text.h"

namespace indir {
namespace {

// What an identity's answer means for the search through the identities.
enum class PlayerVerdict {
  kUsable,  // has a stream we save: stop and use it
  kNext,    // ask the next identity
  kStop,    // no identity will do better: give up with the message
  kLater,   // "try again later": wait, then ask the same identity again
};

// What the site said when an identity gave nothing usable, from the least to the most telling:
// when every identity fails, the user is told of the last kind in this order that was met (of
// that kind, the first met).
enum class Refusal {
  kNone,         // nothing learned
  kOutdated,     // HTTP 400: this version of the identity is refused as outdated
  kFailed,       // the request failed, or its answer was refused (HTTP 403...) or unreadable
  kNoStream,     // OK, but without a stream we save
  kUnplayable,   // the video refused, in words we do not tell apart
  kSignIn,       // LOGIN_REQUIRED
  kCutOff,       // a stream of this video was refused past the player (video.refusal)
  kBotCheck,     // the address must prove it is no robot: no identity gets far past it
  kRateLimited,  // the session asks too often: no identity would be answered
};

struct PlayerJudgement {
  PlayerJudgement() = default;
  PlayerJudgement(PlayerVerdict v, std::string m, Refusal k = Refusal::kNone)
      : verdict(v), message(std::move(m)), kind(k) {}

  PlayerVerdict verdict = PlayerVerdict::kNext;
  std::string message;  // Turkish, for the user
  Refusal kind = Refusal::kNone;
  std::exception_ptr error;  // thrown instead of a SiteError with `message`, when set
  PlayerAnswer answer;
};

bool is_progressive_mp4(const SiteFormat& f) { return f.progressive && f.extension == "mp4"; }

bool has_progressive_mp4(const PlayerAnswer& answer) {
  return std::any_of(answer.formats.begin(), answer.formats.end(),
                     [](const SiteFormat& f) { return is_progressive_mp4(f); });
}

// An H.264 picture without sound in an MP4 file.
bool is_joinable_picture(const SiteFormat& f) {
  return !f.progressive && f.media_type == "video/mp4" &&
         (f.codecs.starts_with("avc1") || f.codecs.starts_with("avc3"));
}

bool is_joinable_sound(const SiteFormat& f) {
  return !f.progressive && f.media_type == "audio/mp4" && f.codecs.starts_with("mp4a.40");
}

// How good a picture is: its lines and rate as the site states them, else as its label says.
PictureGrade grade_of(const SiteFormat& f) {
  return picture_grade(f.width, f.height, f.fps,
                       read_picture_label(f.resolution).value_or(PictureGrade{}));
}

// The sound joined with every picture: the first preferred itag listed, else the first AAC.
std::optional<std::size_t> joined_sound(const std::vector<SiteFormat>& formats,
                                        const std::vector<int>& preferred) {
  for (int itag : preferred) {
    for (std::size_t i = 0; i < formats.size(); ++i) {
      if (formats[i].itag == itag && is_joinable_sound(formats[i])) return i;
    }
  }
  for (std::size_t i = 0; i < formats.size(); ++i) {
    if (is_joinable_sound(formats[i])) return i;
  }
  return std::nullopt;
}

// The label a joined stream is shown with: the site's own, else one made like it.
std::string label_of(const SiteFormat& picture) {
  return picture.resolution.empty() ? picture_label(grade_of(picture)) : picture.resolution;
}

// Every H.264 picture joined with the sound that goes with it, from the smallest picture to the
// best; none when `identity` needs a token for such streams, or there is no AAC sound.
std::vector<StreamOffer> joined_streams(const PlayerAnswer& answer, const SiteIdentity& identity,
                                        const SiteSettings& settings) {
  const auto& formats = answer.formats;
  const std::optional<std::size_t> sound = joined_sound(formats, settings.sound_itags);
  if (!identity.adaptive_without_token || !sound) return {};
  std::vector<const SiteFormat*> pictures;
  for (const SiteFormat& f : formats) {
    if (is_joinable_picture(f)) pictures.push_back(&f);
  }
  std::stable_sort(pictures.begin(), pictures.end(), [](const SiteFormat* a, const SiteFormat* b) {
    return grade_of(*a) < grade_of(*b);
  });
  std::vector<StreamOffer> joined;
  for (const SiteFormat* picture : pictures) {
    joined.push_back({true, "mp4", label_of(*picture), {picture->itag, formats[*sound].itag}});
  }
  return joined;
}

PlayerJudgement try_next(std::string message, Refusal kind) {
  return {PlayerVerdict::kNext, std::move(message), kind};
}
PlayerJudgement give_up(std::string message) { return {PlayerVerdict::kStop, std::move(message)}; }

// Answers that no other identity will change, or nothing. A removed video needs no words of the
// site: it is an ERROR, and ERROR from two identities ends the search (FallbackRecord).
std::optional<PlayerJudgement> final_refusal(const PlayerAnswer& a, const SiteWords& words) {
  const std::string& r = a.reason;
  if (says_any(r, words.private_video)) return give_up("video özel" + quote_site(r));
  if (a.status.starts_with("AGE_") || says_any(r, words.age_gate)) {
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

// The site's reasons come in the language asked (settings.language): their words are looked
// for only among the site's words in that language, and only where no field says the same.
PlayerJudgement judge_answer(PlayerAnswer a, const SiteIdentity& identity,
                             const SiteSettings& settings) {
  const std::string& r = a.reason;
  PlayerJudgement j;
  if (says_any(r, settings.words.later)) {
    j = {PlayerVerdict::kLater, r};
  } else if (auto refusal = final_refusal(a, settings.words)) {
    j = std::move(*refusal);
  } else if (a.status == "OK" && r.empty()) {
    j = offers_saveable_stream(a, identity, settings)
            ? PlayerJudgement{PlayerVerdict::kUsable, ""}
            : try_next(std::string(kNoProgressiveMp4), Refusal::kNoStream);
  } else if (a.status == "LOGIN_REQUIRED" && says_any(r, settings.words.bot_check)) {
    j = try_next(
        "site bu internet bağlantısından robot denetimi istiyor, programın yapabileceği bir şey "
        "yok; bir süre sonra ya da başka bir bağlantıdan deneyin" +
            quote_site(r),
        Refusal::kBotCheck);
  } else if (a.status == "LOGIN_REQUIRED") {
    j = try_next("site oturum açılmasını istiyor" + quote_site(r), Refusal::kSignIn);
  } else if (a.status == "ERROR") {
    j = try_next("video erişilebilir değil" + quote_site(r.empty() ? a.status : r),
                 Refusal::kUnplayable);
  } else {
    j = try_next("video oynatılamıyor" + quote_site(r.empty() ? a.status : r),
                 Refusal::kUnplayable);
  }
  j.answer = std::move(a);
  return j;
}

PlayerJudgement judge(const ApiAnswer& answer, const SiteIdentity& identity,
                      const SiteSettings& settings) {
  if (answer.status == 400) {
    return try_next(std::string(kOutdatedIdentities), Refusal::kOutdated);
  }
  if (answer.status == 403) {
    return try_next("site bu istemci kimliğini reddetti (HTTP 403)", Refusal::kFailed);
  }
  if (answer.status != 200) {
    return try_next("site beklenmeyen bir cevap verdi (HTTP " + std::to_string(answer.status) + ")",
                    Refusal::kFailed);
  }
  try {
    return judge_answer(read_player(answer.body), identity, settings);
  } catch (const SiteError& e) {
    return try_next(e.what(), Refusal::kFailed);
  }
}

// A request that failed after its retries, kept to be thrown as it was if nothing better comes.
PlayerJudgement failed_request(const Error& e, Refusal kind) {
  PlayerJudgement j = try_next(e.what(), kind);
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
    return failed_request(e, Refusal::kRateLimited);
  } catch (const ServerFailing& e) {
    return failed_request(e, Refusal::kFailed);
  } catch (const NoAnswer&) {
    throw;  // no other identity gets an answer from a site that does not answer
  } catch (const LastingNetworkError&) {
    throw;
  } catch (const NetworkError& e) {
    return failed_request(e, Refusal::kFailed);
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
  const bool had_visitor = !c.memory->visitor.empty();
  PlayerJudgement j = ask_player(c, video_id, identity, budget);
  if (j.verdict == PlayerVerdict::kNext && j.answer.status == "LOGIN_REQUIRED" && !had_visitor &&
      !c.memory->visitor.empty() && !budget.spent()) {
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
  FallbackRecord(const VideoState& video, const SiteMemory& memory)
      : video_(video), memory_(memory) {
    if (!video.refusal.empty()) worst_ = try_next(video.refusal, Refusal::kCutOff);
  }

  // False for an identity switched off, ended for this video or closed for the run, or whose
  // other version has already said all there is to say (anything but "outdated").
  bool worth_asking(const SiteIdentity& identity) {
    if (memory_.closed.contains(identity.name) && !video_.ended.contains(identity.name)) {
      closed_before_ = true;
    }
    return identity.enabled && !video_.ended.contains(identity.name) &&
           !memory_.closed.contains(identity.name) && !settled_.contains(identity.name);
  }

  // Takes the `identity`-th identity's judgement. Throws SiteError when no other identity can
  // help: a final refusal, or ERROR ("unavailable", "removed") from two different identities
  // (not versions), whatever words it comes in.
  void take(PlayerJudgement j, const SiteIdentity& identity, std::size_t index) {
    if (j.verdict == PlayerVerdict::kStop) throw SiteError(j.message);
    if (j.kind != Refusal::kOutdated) settled_.insert(identity.name);
    if (j.answer.status == "ERROR" && unavailable_from_.insert(identity.name).second &&
        unavailable_from_.size() >= 2) {
      throw SiteError(j.message);
    }
    // An OK that carries a reason is broken (seen on ended live streams), not playable.
    if (j.answer.status == "OK" && j.answer.reason.empty() && !playable_) {
      playable_ = PlayerResult{j.answer, index, false, memory_.visitor};
    }
    if (j.kind != Refusal::kOutdated && j.kind != Refusal::kNone) fallback_ = j.message;
    if (j.kind > worst_.kind) worst_ = std::move(j);
  }

  // The answer that plays without a stream we save, else the most telling failure. When the
  // video's media was walled, what the identities after the wall said comes with it: every way
  // is closed, and the line says which.
  PlayerResult conclude() {
    if (playable_) return std::move(*playable_);
    if (video_.walled && worst_.kind == Refusal::kCutOff) {
      if (!fallback_.empty()) {
        throw SiteError(worst_.message + "; sitenin 360p tek dosyası da alınamadı: " + fallback_);
      }
      if (closed_before_) {
        throw SiteError(worst_.message +
                        "; sitenin 360p tek dosyası da bu çalıştırmada daha önce reddedildi");
      }
    }
    if (worst_.error) std::rethrow_exception(worst_.error);
    if (worst_.message.empty()) throw SiteError("bu video için sorulacak istemci kimliği kalmadı");
    throw SiteError(worst_.message);
  }

 private:
  const VideoState& video_;
  const SiteMemory& memory_;
  std::optional<PlayerResult> playable_;
  PlayerJudgement worst_;
  std::string fallback_;        // the last identity's refusal, in Turkish
  bool closed_before_ = false;  // an identity was not asked: it refused earlier in the run
  std::set<std::string_view> settled_;
  std::set<std::string_view> unavailable_from_;
};

// The versions of `identity` refused as outdated in this run.
std::size_t outdated_versions(const SiteContext& context, std::string_view identity) {
  const auto& identities = context.settings.player_identities;
  return static_cast<std::size_t>(
      std::count_if(context.memory->outdated.begin(), context.memory->outdated.end(),
                    [&](std::size_t row) { return identities[row].name == identity; }));
}

// Whether a refusal of `j`'s kind from an identity whose refusals hold for the run closes it:
// the identity's answer refused the video or gave nothing we save; not our version, the address,
// the session's rate or a request that got no answer.
bool closes_for_run(const PlayerJudgement& j, const SiteIdentity& identity) {
  return identity.refusal_holds_for_run && j.verdict == PlayerVerdict::kNext && !j.error &&
         (j.kind == Refusal::kFailed || j.kind == Refusal::kNoStream ||
          j.kind == Refusal::kUnplayable || j.kind == Refusal::kSignIn);
}

}  // namespace

PlayerResult fetch_player(SiteContext& context, const VideoState& video, std::size_t first,
                          CallBudget& budget) {
  const auto& identities = context.settings.player_identities;
  // A walled visitor is never sent again: without one, the answer hands out a fresh one.
  if (context.memory->walled_visitors.contains(context.memory->visitor)) {
    context.memory->visitor.clear();
  }
  FallbackRecord record(video, *context.memory);
  // After a version is refused as outdated, one older version is worth asking, not every one:
  // the site dates versions together, and each refusal is a player call.
  constexpr std::size_t kOutdatedVersionsAsked = 2;
  for (std::size_t i : identity_order(first, identities.size())) {
    if (!record.worth_asking(identities[i]) || context.memory->outdated.contains(i) ||
        outdated_versions(context, identities[i].name) >= kOutdatedVersionsAsked) {
      continue;
    }
    if (budget.spent()) break;
    PlayerJudgement j = ask_identity(context, video.video_id, identities[i], budget);
    if (j.verdict == PlayerVerdict::kUsable) {
      return {std::move(j.answer), i, true, context.memory->visitor};
    }
    if (j.kind == Refusal::kOutdated) context.memory->outdated.insert(i);
    if (closes_for_run(j, identities[i])) context.memory->closed.emplace(identities[i].name);
    record.take(std::move(j), identities[i], i);
  }
  return record.conclude();
}

void take_fresh_visitor(SiteContext& context, const std::string& video_id) {
  context.memory->visitor.clear();
  // One request: its visitor is worth a page, not a wait.
  CallBudget once(1);
  try {
    post_api(context, "next", context.settings.browse_identity, {{"videoId", video_id}}, &once);
  } catch (const SiteError&) {
    // The player call hands one out too.
  } catch (const NetworkError&) {
    // Likewise: the player call still goes.
  }
}

bool offers_saveable_stream(const PlayerAnswer& answer, const SiteIdentity& identity,
                            const SiteSettings& settings) {
  return has_progressive_mp4(answer) || !joined_streams(answer, identity, settings).empty();
}

std::vector<StreamOffer> offered_streams(const PlayerResult& player, const SiteSettings& settings) {
  std::vector<StreamOffer> out;
  for (const SiteFormat& format : player.answer.formats) {
    out.push_back({format.progressive, format.extension, format.resolution, {format.itag}});
  }
  const SiteIdentity& identity = settings.player_identities[player.identity];
  for (StreamOffer& joined : joined_streams(player.answer, identity, settings)) {
    out.push_back(std::move(joined));
  }
  return out;
}

}  // namespace indir
