#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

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
/// download's visitor identity once known. Follows redirects within the API hosts; waits and
/// tries again after a 429, a 5xx or a passing network fault (not NoAnswer, nor
/// LastingNetworkError: those come through at once), as often as `settings.backoff` and
/// `budget` (when given: not spent on entry, and taken from for every request) allow.
/// Keeps the first visitorData it sees in `context` (read_visitor). Throws RateLimited after 429s,
/// ServerFailing after 5xx, SiteError on a redirect out of the API hosts, on an answer over
/// `settings.max_json_bytes` (not asked for again) or one parse_answer refuses, NetworkError.
ApiAnswer post_api(SiteContext& context, std::string_view endpoint, const SiteIdentity& identity,
                   const Json& body, CallBudget* budget = nullptr);

/// A non-200 answer of a page request (`what` names the page, in Turkish) as a SiteError quoting
/// the site.
SiteError refused_page(const ApiAnswer& answer, std::string_view what);

/// The error of the site still limiting our rate after every retry; `reason` is its words.
RateLimited rate_limited(std::string_view reason);

/// Waits `delay`, lengthened by up to a quarter at random so that parallel programs do not
/// retry in step.
void wait_with_jitter(SiteContext& context, std::chrono::milliseconds delay);

/// Waits the `attempt`-th delay of the table's backoff, as wait_with_jitter. `attempt` must be
/// within the table.
void wait_before_retry(SiteContext& context, std::size_t attempt);

/// Sends `request` through `send`, following up to `max_redirects` redirects, only to https
/// addresses whose host `allowed` accepts; `who` names the sender in the failures. Returns the
/// first answer that is no redirect. Throws SiteError, and what `send` throws.
HttpResponse follow_redirects(HttpRequest request, int max_redirects,
                              const std::function<bool(std::string_view host)>& allowed,
                              std::string_view who,
                              const std::function<HttpResponse(const HttpRequest&)>& send);

}  // namespace indir
