#pragma once

#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/errors.h"
#include "os/http.h"
#include "site/site_context.h"
#include "site/site_identities.h"
#include "site/site_json.h"

// One call of the site's JSON API, with its redirects and retries.

namespace indir {

/// Why the site refuses every identity we have: the table needs a new version, in Turkish.
inline constexpr std::string_view kOutdatedIdentities =
    "sitenin istemci kimlikleri eskimiş, indir'in güncellenmesi gerek";

/// The site's servers answered 5xx through every retry.
class ServerFailing : public SiteError {
 public:
  using SiteError::SiteError;
};

/// How many more requests one job may send to the site. Every request counts, retries too.
class CallBudget {
 public:
  explicit CallBudget(int calls) : left_(calls) {}

  /// True when no request may be sent any more.
  bool spent() const { return left_ <= 0; }

  /// Counts one request sent.
  void take() { --left_; }

 private:
  int left_;
};

/// What an API call answered once retries were done.
struct ApiAnswer {
  long status = 0;
  Json body;  ///< null when the answer was not JSON (parse_answer)
};

/// Posts `body` to the API's `endpoint` ("player", "browse", "next") as `identity`, with the
/// run's visitor identity once known. Follows redirects within the API hosts; waits and tries
/// again after a 429, a 5xx or a network fault, as `settings.api_retry` and the retry rules allow
/// (a LastingNetworkError comes through at once, a NoAnswer too while nothing has answered in
/// this run) and `budget` (when given: not spent on entry, and taken from for every request)
/// allows. Keeps the first visitorData it sees in `context.memory` (read_visitor). Throws
/// RateLimited after 429s, ServerFailing after 5xx, SiteError on a redirect out of the API hosts,
/// on an answer over `settings.max_json_bytes` (not asked for again) or one parse_answer refuses,
/// NetworkError.
ApiAnswer post_api(SiteContext& context, std::string_view endpoint, const SiteIdentity& identity,
                   const Json& body, CallBudget* budget = nullptr);

/// A non-200 answer of a page request (`what` names the page, in Turkish) as a SiteError quoting
/// the site.
SiteError refused_page(const ApiAnswer& answer, std::string_view what);

/// The error of the site still limiting our rate after every retry; `reason` is its words.
RateLimited rate_limited(std::string_view reason);

/// After an attempt of the kind `rule` governs failed with `trouble` (the server asking for
/// `told`): waits as the retry rules say, counting the failure in `count`, and returns true; or
/// returns false at once when they give up. The wait ends early with Interrupted when the
/// user stops the program (the hooks' sleep).
bool wait_to_retry(SiteContext& context, RetryCount& count, const RetryRule& rule, Trouble trouble,
                   std::optional<std::chrono::seconds> told = std::nullopt);

/// An attempt that failed, and how: whether another may mend it is the retry rules' call.
struct FailedAttempt {
  std::exception_ptr failure;  ///< thrown when no attempt follows
  Trouble trouble = Trouble::kPassing;
  std::optional<std::chrono::seconds> told;  ///< the server's Retry-After
};

/// What an answer asking us to slow down (a 429) or failing on the server's side (a 5xx) stands
/// for, `failure` being what to throw when it persists.
FailedAttempt busy_answer(const HttpResponse& response, std::exception_ptr failure);

/// Calls `attempt` until it gives a T. A FailedAttempt it returns, or a NetworkError it throws, is
/// waited out as `rule` and the retry rules say, for as long as `may_retry()` (when given)
/// allows another attempt; otherwise its failure is thrown. Anything else `attempt` throws comes
/// through at once.
template <typename T>
T with_retries(SiteContext& context, const RetryRule& rule,
               const std::function<std::variant<T, FailedAttempt>()>& attempt,
               const std::function<bool()>& may_retry = nullptr) {
  RetryCount count;
  for (;;) {
    FailedAttempt failed;
    try {
      std::variant<T, FailedAttempt> outcome = attempt();
      if (T* value = std::get_if<T>(&outcome)) return std::move(*value);
      failed = std::get<FailedAttempt>(std::move(outcome));
    } catch (const NetworkError& e) {
      failed = {std::current_exception(), trouble_of(e), std::nullopt};
    }
    if ((may_retry && !may_retry()) ||
        !wait_to_retry(context, count, rule, failed.trouble, failed.told)) {
      std::rethrow_exception(failed.failure);
    }
  }
}

}  // namespace indir
