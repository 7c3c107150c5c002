/*
 * Turns what a backend observed during a transfer into the messages, exceptions and body handling
 * common to all backends. A failure kind is described by transfer_failure_text() and sorted by
 * failure_scope(), whose result decides the exception class throw_failure() uses. While an answer
 * arrives, parse_header_line() reads its headers and route_body() places each piece of its body.
 * The BodyStop that route_body() returns is meant for throw_for_stop(), which decides whether the
 * cut counts as an error. The functions keep no state between calls, so the growing body belongs
 * to the caller.
 */
#include "os/http_backend.h"

#include "base/errors.h"
#include "base/text.h"
#include "base/url.h"

namespace indir {
namespace {

// "{host}" and "{url}" in the text are replaced by the request's host and address.
struct FailureText {
  FailureKind failure;
  const char* text;
};
constexpr FailureText kFailureTexts[] = {
    {FailureKind::kHostNotFound, "{host} adresi bulunamadı; internet bağlantınızı denetleyin"},
    {FailureKind::kProxyNotFound, "vekil sunucunun adresi bulunamadı"},
    {FailureKind::kConnectFailed, "{host} sunucusuna bağlanılamadı"},
    {FailureKind::kUntrustedCertificate, "{host} sunucusunun güvenlik sertifikası doğrulanamadı"},
    {FailureKind::kSecureChannel, "{host} ile güvenli bağlantı kurulamadı"},
    {FailureKind::kCaListUnreadable, "güvenilir sertifikaların listesi okunamadı"},
    {FailureKind::kBroken, "{host} ile aktarım yarıda kesildi"},
    {FailureKind::kClosedWithoutAnswer, "{host} sunucusu yanıt vermeden bağlantıyı kapattı"},
    {FailureKind::kUnintelligible, "{host} sunucusunun yanıtı anlaşılamadı"},
    {FailureKind::kBadCompression, "{host} sunucusunun sıkıştırılmış yanıtı açılamadı"},
    {FailureKind::kNotHttps, "{url} açılamaz: yalnızca https adresleri kullanılır"},
    {FailureKind::kBadAddress, "{url} geçerli bir adres değil"},
    {FailureKind::kOutOfMemory, "bellek yetmedi"},
    {FailureKind::kTimedOut, "{host} ile bağlantı zaman aşımına uğradı"},
    {FailureKind::kConnectTimedOut, "{host} sunucusuna zamanında bağlanılamadı"},
};

// Replaces the first occurrence only, so a text may use each placeholder once. A text without the
// placeholder comes back unchanged.
std::string substitute(std::string text, std::string_view placeholder, std::string_view value) {
  if (auto at = text.find(placeholder); at != std::string::npos) {
    text.replace(at, placeholder.size(), value);
  }
  return text;
}

}  // namespace

std::string transfer_failure_text(FailureKind failure, std::string_view url) {
  const std::string host = host_for_messages(url);
  // kOther has no row in the table, so it falls through to the general sentence after the loop, as
  // would a new kind added without a text.
  for (const auto& known : kFailureTexts) {
    if (known.failure == failure) {
      // The address goes in last, so a "{host}" that happens to occur inside it is left alone.
      return substitute(substitute(known.text, "{host}", host), "{url}", url);
    }
  }
  return host + " ile bağlantıda bir sorun çıktı";
}

std::string connect_timeout_text(std::string_view host, long seconds) {
  return std::string(host) + " sunucusuna " + std::to_string(seconds) + " saniyede bağlanılamadı";
}

std::string answer_timeout_text(std::string_view host, long seconds) {
  return std::string(host) + " sunucusu " + std::to_string(seconds) +
         " saniyede yanıtını tamamlamadı";
}

std::string slow_text(std::string_view host, long seconds, std::size_t bytes) {
  // The division rounds down: 2047 bytes are reported as 1 KB, and anything below 1024 as 0 KB.
  return std::string(host) + " ile bağlantı " + std::to_string(seconds) + " saniyede " +
         std::to_string(bytes / 1024) + " KB bile getirmedi";
}

std::string stall_text(std::string_view host, long seconds) {
  return std::string(host) + " ile bağlantı " + std::to_string(seconds) +
         " saniyedir bir bayt bile getirmedi";
}

FailureScope failure_scope(FailureKind failure) {
  switch (failure) {
    case FailureKind::kHostNotFound:
    case FailureKind::kProxyNotFound:
    case FailureKind::kConnectFailed:
    case FailureKind::kConnectTimedOut:
      return FailureScope::kNoAnswer;
    case FailureKind::kUntrustedCertificate:
    case FailureKind::kCaListUnreadable:
    case FailureKind::kNotHttps:
    case FailureKind::kBadAddress:
    case FailureKind::kOutOfMemory:
      return FailureScope::kLasting;
    // Catches kTimedOut, kBroken, kSecureChannel and the remaining kinds. A kind added to the enum
    // is treated as passing until it gets a case above.
    default:
      return FailureScope::kPassing;
  }
}

void throw_failure(FailureKind failure, const std::string& text) {
  switch (failure_scope(failure)) {
    case FailureScope::kNoAnswer:
      throw NoAnswer(text);
    case FailureScope::kLasting:
      throw LastingNetworkError(text);
    case FailureScope::kPassing:
      throw NetworkError(text);
  }
  // Reached only by a value outside the enum. The function is declared [[noreturn]], so it must
  // not run off its end.
  throw NetworkError(text);
}

std::optional<std::pair<std::string, std::string>> parse_header_line(std::string_view line) {
  const auto colon = line.find(':');
  // The "HTTP/" test is needed besides the colon test, because a status line's reason phrase may
  // itself contain a colon.
  if (line.starts_with("HTTP/") || colon == std::string_view::npos) return std::nullopt;
  return std::pair{ascii_lower(trim_blanks(line.substr(0, colon))),
                   std::string(trim_blanks(line.substr(colon + 1)))};
}

BodyStop route_body(const BodySink* sink, long status, std::size_t limit, std::string& body,
                    const char* data, std::size_t size) {
  if (sink && status >= 200 && status < 300) {
    return (*sink)(data, size) ? BodyStop::kNone : BodyStop::kSinkRefused;
  }
  // The subtraction is unsigned, so `body` must not already be longer than `limit`. That holds
  // when one transfer passes the same `body` and `limit` each time, since no call appends more
  // than `room`.
  const std::size_t room = limit - body.size();
  if (size <= room) {
    body.append(data, size);
    return BodyStop::kNone;
  }
  // With limit 4 and an empty body, "abcdef" leaves "abcd" and stops. A body of exactly `limit`
  // bytes does not stop; only the next byte does.
  body.append(data, room);
  return sink ? BodyStop::kErrorBodyFull : BodyStop::kTooLarge;
}

void throw_for_stop(BodyStop stop, std::string_view url) {
  const std::string host = host_for_messages(url);
  switch (stop) {
    case BodyStop::kTooLarge:
      throw AnswerTooLarge(host + " sunucusunun yanıtı beklenenden çok büyük geldi");
    case BodyStop::kSinkRefused:
      throw NetworkError(host + " adresinden indirme yarıda bırakıldı");
    case BodyStop::kErrorBodyFull:
    // The caller still has the status and the start of the error body, which is enough for its
    // message.
    case BodyStop::kNone:
      return;
  }
}

}  // namespace indir
