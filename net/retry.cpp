/*
 * Decides what a failed or redirected request leads to. A status becomes an AnswerKind, which,
 * like a NetworkError, maps to a Trouble; RetryCount turns that into a wait or an empty result
 * that means stop. Redirects take a separate path: a loop sends the request, has each target
 * checked, and sends again. Clock readings, randomness and the sending itself are passed in, so
 * the only state kept here between calls is a RetryCount's own counters.
 */
#include "net/retry.h"

#include <algorithm>
#include <cmath>

#include "base/text.h"
#include "base/url.h"
#include "base/utf8.h"

namespace indir {
namespace {

using std::chrono::milliseconds;

// Anything beyond a day is as good as "never"; the rule's cap bounds the wait anyway.
constexpr std::uint64_t kLongestRetryAfter = 86400;

}  // namespace

Trouble trouble_of(const NetworkError& failure) {
  if (dynamic_cast<const NoAnswer*>(&failure) != nullptr) return Trouble::kNoAnswer;
  if (dynamic_cast<const LastingNetworkError*>(&failure) != nullptr) return Trouble::kLasting;
  return Trouble::kPassing;
}

AnswerKind classify(long status) {
  if (status >= 200 && status < 300) return AnswerKind::kSuccess;
  if (is_redirect(status)) return AnswerKind::kRedirect;
  if (status == 403) return AnswerKind::kRefused;
  if (status == 429) return AnswerKind::kBusy;
  // Statuses that match none of these tests, such as 404 or 304, fall through to lasting.
  if (status == 408 || status >= 500) return AnswerKind::kPassing;
  return AnswerKind::kLasting;
}

Trouble trouble_of(AnswerKind kind) {
  switch (kind) {
    case AnswerKind::kBusy:
      return Trouble::kBusy;
    case AnswerKind::kPassing:
      return Trouble::kPassing;
    default:
      return Trouble::kLasting;
  }
}

milliseconds retry_wait(const RetryRule& rule, int retry, double unit_random) {
  auto wait = rule.first;
  // Stopping at the cap keeps a huge `retry` from overflowing the doubling. With 1 s and a cap of
  // 8 s, retry 4 gives 1, 2, 4, 8 s.
  for (int i = 1; i < retry && wait < rule.cap; ++i) wait *= 2;
  wait = std::min(wait, rule.cap);
  // Jitter is added after the cap, so a wait may exceed it by up to a quarter: 8000 ms with 0.5
  // becomes 9000 ms.
  const double jittered = static_cast<double>(wait.count()) * (1.0 + 0.25 * unit_random);
  return milliseconds(static_cast<std::int64_t>(std::llround(jittered)));
}

std::optional<std::chrono::seconds> parse_retry_after(std::string_view value) {
  const auto seconds = parse_count(trim_blanks(value));
  if (!seconds) return std::nullopt;
  // Clamping while still unsigned keeps the cast in range for any parsed count.
  return std::chrono::seconds(
      static_cast<std::int64_t>(std::min<std::uint64_t>(*seconds, kLongestRetryAfter)));
}

std::optional<milliseconds> RetryCount::after(const NetworkMemory& memory, const RetryRule& rule,
                                              Trouble trouble,
                                              std::optional<std::chrono::seconds> told,
                                              SteadyTime now, double unit_random) {
  if (trouble == Trouble::kLasting) return std::nullopt;
  if (trouble == Trouble::kNoAnswer) {
    const NoAnswerRule& silence = memory.no_answer();
    if (!memory.answered()) return std::nullopt;
    // Only the first silent attempt sets the start; later ones are measured against it, whatever
    // waits lay between.
    if (!silent_since_) silent_since_ = now;
    if (now - *silent_since_ >= silence.within) return std::nullopt;
    return retry_wait(silence.rule, ++silent_, unit_random);
  }
  // Any answer that may be retried ends the silence, so a later one gets its full time and starts
  // again from the shortest wait.
  silent_since_.reset();
  silent_ = 0;
  // Counted before the comparison: with 3 retries, failures 1 to 3 get a wait and the fourth gives
  // up.
  if (++failures_ > rule.retries) return std::nullopt;
  const milliseconds wait = retry_wait(rule, failures_, unit_random);
  if (!told) return wait;
  // The server's wait can lengthen ours but not shorten it. Under a 4 s cap, a told 60 s counts as
  // 4 s.
  return std::max<milliseconds>(wait, std::min<milliseconds>(*told, rule.cap));
}

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string redirect_target(std::string_view who, const std::string& from,
                            std::string_view location, int redirects,
                            const std::function<bool(std::string_view url)>& allowed) {
  const std::string sender(who);
  if (redirects >= kMaxRedirects) {
    throw SiteError(sender + " " + std::to_string(kMaxRedirects) + " kereden fazla yönlendirdi");
  }
  if (location.empty()) throw SiteError(sender + " geçersiz bir adrese yönlendirdi");
  const std::string url = resolve_location(from, location);
  if (!is_https_address(url)) {
    throw SiteError(sender + " güvenli olmayan bir adrese yönlendirdi (" + printable_text(url) +
                    ")");
  }
  // An empty `allowed` refuses every target instead of being called, which would throw
  // std::bad_function_call.
  if (!allowed || !allowed(url)) {
    throw SiteError(sender + " izin verilmeyen bir adrese yönlendirdi (" + host_for_messages(url) +
                    ")");
  }
  return url;
}

HttpResponse follow_redirects(HttpRequest request, std::string_view who,
                              const std::function<bool(std::string_view url)>& allowed,
                              const std::function<HttpResponse(const HttpRequest&)>& send) {
  for (int redirects = 0;; ++redirects) {
    HttpResponse response = send(request);
    if (!is_redirect(response.status)) return response;
    // Only the address changes between rounds, and a relative target resolves against the latest
    // hop. The loop ends because redirect_target() throws once `redirects` reaches its limit.
    request.url =
        redirect_target(who, request.url, response.header("location"), redirects, allowed);
  }
}

}  // namespace indir
