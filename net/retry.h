#pragma once

// How to read an answer and when to ask again, for every request the program makes: the site's
// JSON interface, the size probe and the media transfers. classify() reads an answer's status
// the one way all of them share; a caller says how an attempt failed (a Trouble) and its
// RetryCount says how long to wait before the next one, or that it is time to give up. The other
// decisions about asking again live here too: where a redirect may lead, and how many fresh media
// addresses in a row may come to nothing. Pure rules: time and chance come in from the caller,
// nothing here sleeps, so every rule can be tried without waiting.
//
// Threading: one NetworkMemory serves the whole run of the program and may be read from any
// thread (the player call made ahead, a fresh address fetched beside the transfers); a RetryCount
// belongs to one caller.

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/errors.h"
#include "os/http.h"
#include "os/system.h"

namespace indir {

/// How one attempt failed, as far as asking again goes.
enum class Trouble {
  kPassing,   ///< may mend itself: a broken or stalled transfer, a short answer, a 5xx, a 408
  kBusy,      ///< the server asks us to slow down (429, "try again later"); its wait is honoured
  kNoAnswer,  ///< nothing answered at all: no name, no connection, no handshake in time
  kLasting,   ///< no attempt mends it: an untrusted certificate, a malformed address, a protocol
};

/// The trouble a failed request's NetworkError stands for: NoAnswer, LastingNetworkError, or
/// passing.
Trouble trouble_of(const NetworkError& failure);

/// What an answer's HTTP status says about the request that got it.
enum class AnswerKind {
  kSuccess,   ///< 2xx: the answer itself (its body still has to be the one asked for)
  kRedirect,  ///< 301, 302, 303, 307, 308: asked again where it leads (follow_redirects)
  kRefused,   ///< 403: this address or identity is refused; another one may be served
  kBusy,      ///< 429: the server asks us to slow down
  kPassing,   ///< 408 or 5xx: may mend itself
  kLasting,   ///< any other status: asking the same again will not change it
};

/// The kind of an answer with `status`.
AnswerKind classify(long status);

/// The trouble an answer of `kind` stands for when it is no success: kBusy, kPassing, or
/// kLasting (a refusal included: asking the same address again does not lift it).
Trouble trouble_of(AnswerKind kind);

/// Waits before the retries of one kind of request: `first`, doubled for every failure in a row
/// up to `cap`, for at most `retries` retries in a row; each wait is lengthened by up to a
/// quarter at random, so that parallel transfers and programs do not ask again in step.
struct RetryRule {
  std::chrono::milliseconds first;
  std::chrono::milliseconds cap;
  int retries = 0;
};

/// The wait before retry number `retry` (1 for the first) under `rule`, with `unit_random` in
/// [0, 1) for the jitter.
std::chrono::milliseconds retry_wait(const RetryRule& rule, int retry, double unit_random);

/// A Retry-After value given in seconds; nothing for a date or anything else.
std::optional<std::chrono::seconds> parse_retry_after(std::string_view value);

/// How long "nothing answered" is waited out, once a server has answered in this run: the waits
/// grow as `rule` says, and stop once the first unanswered attempt is `within` old.
struct NoAnswerRule {
  RetryRule rule{std::chrono::seconds(1), std::chrono::seconds(8), 1000};
  std::chrono::milliseconds within = std::chrono::seconds(30);
};

/// The program's memory of the network, shared by every request of one run. While no server has
/// answered a single request, "nothing answered" is told to the user at once: the machine is
/// most likely offline, and waiting would only delay the same news. Once one has, it is a blip
/// (a lookup that failed, a route that came back) and is waited out for a while.
class NetworkMemory {
 public:
  explicit NetworkMemory(NoAnswerRule no_answer = {}) : no_answer_(no_answer) {}

  /// Notes that a server answered a request (any status).
  void note_answer() { answered_.store(true, std::memory_order_relaxed); }

  /// True once a server has answered a request of this run.
  bool answered() const { return answered_.load(std::memory_order_relaxed); }

  const NoAnswerRule& no_answer() const { return no_answer_; }

  /// Notes that the wall clock called a media address expired that the site had just given:
  /// the clock is wrong, and from now on only a refusal says an address is spent.
  void distrust_wall_clock() { wall_clock_trusted_.store(false, std::memory_order_relaxed); }

  /// False once distrust_wall_clock() was called in this run.
  bool wall_clock_trusted() const { return wall_clock_trusted_.load(std::memory_order_relaxed); }

 private:
  NoAnswerRule no_answer_;
  std::atomic<bool> answered_{false};
  std::atomic<bool> wall_clock_trusted_{true};
};

/// One thing tried again and again (an API call, a piece of a stream, a size probe): its
/// failures in a row and the wait before its next try. Silence and answers are counted apart:
/// attempts that nothing answered are waited out by the NoAnswerRule's time alone and spend none
/// of the rule's retries, which are meant for passing faults of a server that answers.
class RetryCount {
 public:
  /// After a failed attempt at `now`: the wait before the next one, at least the server's `told`
  /// Retry-After (within the rule's cap), or nothing when it is time to give up: lasting
  /// trouble, `rule`'s retries spent on answers, or nothing answering for too long (see
  /// NetworkMemory and NoAnswerRule).
  std::optional<std::chrono::milliseconds> after(const NetworkMemory& memory, const RetryRule& rule,
                                                 Trouble trouble,
                                                 std::optional<std::chrono::seconds> told,
                                                 SteadyTime now, double unit_random);

  /// Forgets the failures: the thing made progress.
  void reset() { *this = {}; }

  /// Failed answers in a row so far (passing or busy), silences not counted.
  int failures() const { return failures_; }

 private:
  int failures_ = 0;                        // answers that failed
  int silent_ = 0;                          // attempts in a row that nothing answered
  std::optional<SteadyTime> silent_since_;  // the first of those
};

/// Fresh media addresses in a row that may bring no byte before the stream is given up: the site
/// refuses us for good.
inline constexpr int kMaxFruitlessAddresses = 3;

/// Redirects followed for one request at most.
inline constexpr int kMaxRedirects = 5;

/// True for the statuses that send a request elsewhere: 301, 302, 303, 307 and 308.
bool is_redirect(long status);

/// Where a redirect from `from` to `location` leads, after `redirects` earlier ones: an https
/// address that `allowed` accepts. `who` names the sender in Turkish ("site", "video sunucusu").
/// Throws SiteError for too many redirects, a missing or non-https target, or one not allowed.
std::string redirect_target(std::string_view who, const std::string& from,
                            std::string_view location, int redirects,
                            const std::function<bool(std::string_view url)>& allowed);

/// Sends `request` through `send`, following redirects as redirect_target() allows them, and
/// returns the first answer that is no redirect. Throws SiteError, and what `send` throws.
HttpResponse follow_redirects(HttpRequest request, std::string_view who,
                              const std::function<bool(std::string_view url)>& allowed,
                              const std::function<HttpResponse(const HttpRequest&)>& send);

}  // namespace indir
