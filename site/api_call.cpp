#include "site/api_call.h"

#include <optional>
#include <string>

#include "base/url.h"
#include "base/utf8.h"

namespace indir {
namespace {

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

Json client_context(const SiteContext& c, const SiteIdentity& identity) {
  Json client = {{"clientName", identity.name},
                 {"clientVersion", identity.version},
                 {"hl", c.settings.language},
                 {"gl", c.settings.region}};
  if (!c.visitor.empty()) client["visitorData"] = c.visitor;
  const Json device = parse_json(identity.device_json);
  for (const auto& [key, value] : device.items()) client[key] = value;
  return {{"client", client}};
}

HttpRequest api_request(const SiteContext& c, std::string_view endpoint,
                        const SiteIdentity& identity, Json body) {
  body["context"] = client_context(c, identity);
  HttpRequest request;
  request.method = "POST";
  request.url = std::string(c.settings.api_base) + std::string(c.settings.api_path) +
                std::string(endpoint) + "?prettyPrint=false";
  request.headers = {{"Content-Type", "application/json"},
                     {"User-Agent", std::string(identity.user_agent)},
                     {"X-YouTube-Client-Name", std::to_string(identity.number)},
                     {"X-YouTube-Client-Version", std::string(identity.version)}};
  if (!c.visitor.empty()) request.headers.emplace_back("X-Goog-Visitor-Id", c.visitor);
  if (identity.browser) request.headers.emplace_back("Origin", std::string(c.settings.origin));
  request.body = body.dump();
  return request;
}

// Sends an API request, following redirects only within the site's API hosts.
// The JSON endpoints are not known to redirect, so the request is sent again
// unchanged to the new address. An answer over the size limit would only come again as large:
// it is the site's failure, not the network's, and is not asked for again.
HttpResponse send_api(SiteContext& c, HttpRequest request) {
  try {
    return follow_redirects(
        std::move(request), c.settings.max_redirects,
        [&c](std::string_view host) { return is_api_host(c.settings, host); }, "site",
        [&c](const HttpRequest& r) { return c.http.send(r, c.settings.max_json_bytes); });
  } catch (const AnswerTooLarge&) {
    throw SiteError("sitenin cevabı " + std::to_string(c.settings.max_json_bytes / (1024 * 1024)) +
                    " MiB sınırını aştı, okunmadı");
  }
}

// The answer of one attempt; nothing when it is worth another after a wait.
std::optional<ApiAnswer> attempt_api(SiteContext& c, const HttpRequest& request, bool may_retry) {
  HttpResponse response = send_api(c, request);
  if ((response.status == 429 || response.status >= 500) && may_retry) return std::nullopt;
  if (response.status == 429) throw rate_limited("");
  if (response.status >= 500) {
    throw ServerFailing("sitenin sunucusu hata verdi (HTTP " + std::to_string(response.status) +
                        ")");
  }
  return ApiAnswer{response.status, parse_answer(response.body)};
}

}  // namespace

ApiAnswer post_api(SiteContext& context, std::string_view endpoint, const SiteIdentity& identity,
                   const Json& body, CallBudget* budget) {
  for (std::size_t attempt = 0;; ++attempt) {
    if (budget != nullptr) budget->take();
    const bool may_retry =
        attempt < context.settings.backoff.size() && (budget == nullptr || !budget->spent());
    try {
      // Built afresh each time: the visitor identity may have been learned meanwhile.
      const HttpRequest request = api_request(context, endpoint, identity, body);
      if (std::optional<ApiAnswer> answer = attempt_api(context, request, may_retry)) {
        if (context.visitor.empty()) {
          context.visitor = read_visitor(answer->body);
        }
        return std::move(*answer);
      }
    } catch (const NoAnswer&) {
      throw;  // the user hears of it at once: a wait would only delay the same answer
    } catch (const LastingNetworkError&) {
      throw;
    } catch (const NetworkError&) {
      if (!may_retry) throw;
    }
    wait_before_retry(context, attempt);
  }
}

SiteError refused_page(const ApiAnswer& answer, std::string_view what) {
  const ApiError error = read_api_error(answer.body);
  if (answer.status == 400 && error.status == "FAILED_PRECONDITION") {
    return SiteError(std::string(kOutdatedIdentities));
  }
  return SiteError(std::string(what) + " açılamadı (HTTP " + std::to_string(answer.status) + ")" +
                   quote_site(error.message));
}

RateLimited rate_limited(std::string_view reason) {
  return RateLimited("site çok sık istek yapıldığını söylüyor, bir süre bekleyip yeniden deneyin" +
                     (reason.empty() ? std::string(" (HTTP 429)") : quote_site(reason)));
}

void wait_with_jitter(SiteContext& context, std::chrono::milliseconds delay) {
  const double spread = 1.0 + 0.25 * context.hooks.jitter();
  context.hooks.sleep(std::chrono::milliseconds(
      static_cast<std::chrono::milliseconds::rep>(static_cast<double>(delay.count()) * spread)));
}

void wait_before_retry(SiteContext& context, std::size_t attempt) {
  wait_with_jitter(context, context.settings.backoff[attempt]);
}

HttpResponse follow_redirects(HttpRequest request, int max_redirects,
                              const std::function<bool(std::string_view host)>& allowed,
                              std::string_view who,
                              const std::function<HttpResponse(const HttpRequest&)>& send) {
  for (int hop = 0; hop <= max_redirects; ++hop) {
    HttpResponse response = send(request);
    if (!is_redirect(response.status)) return response;
    const std::string target = resolve_location(request.url, response.header("location"));
    if (!allowed(https_host(target))) {
      throw SiteError(std::string(who) +
                      " beklenmeyen bir adrese yönlendirdi: " + printable_text(target));
    }
    request.url = target;
  }
  throw SiteError(std::string(who) + " çok fazla yönlendirme yaptı");
}

}  // namespace indir
