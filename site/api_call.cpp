#include "site/api_call.h"

#include <optional>
#include <string>

#include "base/url.h"
#include "base/utf8.h"

namespace indir {
namespace {

Json client_context(const SiteContext& c, const SiteIdentity& identity) {
  Json client = {{"clientName", identity.name},
                 {"clientVersion", identity.version},
                 {"hl", c.settings.language},
                 {"gl", c.settings.region}};
  if (!c.memory->visitor.empty()) client["visitorData"] = c.memory->visitor;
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
  if (!c.memory->visitor.empty())
    request.headers.emplace_back("X-Goog-Visitor-Id", c.memory->visitor);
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
        std::move(request), "site",
        [&c](std::string_view url) { return is_api_host(c.settings, https_host(url)); },
        [&c](const HttpRequest& r) { return c.http.send(r, c.settings.max_json_bytes); });
  } catch (const AnswerTooLarge&) {
    throw SiteError("sitenin cevabı " + std::to_string(c.settings.max_json_bytes / (1024 * 1024)) +
                    " MiB sınırını aştı, okunmadı");
  }
}

}  // namespace

ApiAnswer post_api(SiteContext& context, std::string_view endpoint, const SiteIdentity& identity,
                   const Json& body, CallBudget* budget) {
  const auto attempt = [&]() -> std::variant<ApiAnswer, FailedAttempt> {
    if (budget != nullptr) budget->take();
    // Built afresh each time: the visitor identity may have been learned meanwhile.
    const HttpResponse response = send_api(context, api_request(context, endpoint, identity, body));
    context.network->note_answer();
    if (response.status == 429) {
      return busy_answer(response, std::make_exception_ptr(rate_limited("")));
    }
    if (response.status >= 500) {
      return busy_answer(
          response, std::make_exception_ptr(ServerFailing("sitenin sunucusu hata verdi (HTTP " +
                                                          std::to_string(response.status) + ")")));
    }
    ApiAnswer answer{response.status, parse_answer(response.body)};
    if (context.memory->visitor.empty()) context.memory->visitor = read_visitor(answer.body);
    return answer;
  };
  return with_retries<ApiAnswer>(context, context.settings.api_retry, attempt,
                                 [budget] { return budget == nullptr || !budget->spent(); });
}

FailedAttempt busy_answer(const HttpResponse& response, std::exception_ptr failure) {
  return {std::move(failure), response.status == 429 ? Trouble::kBusy : Trouble::kPassing,
          parse_retry_after(response.header("retry-after"))};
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

bool wait_to_retry(SiteContext& context, RetryCount& count, const RetryRule& rule, Trouble trouble,
                   std::optional<std::chrono::seconds> told) {
  const auto wait = count.after(*context.network, rule, trouble, told, context.clock.now(),
                                context.clock.unit_random());
  if (!wait) return false;
  context.clock.sleep(*wait);
  return true;
}

}  // namespace indir
