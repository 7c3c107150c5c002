/*
 * Checks the shared backend helpers directly, without a server or a transfer. Most tests walk a
 * table of inputs and expected results, so a new case is usually one more row. Together they pin
 * the wording users see, the exception class each failure leads to, and the fate of every piece of
 * a body.
 */
#include "os/http_backend.h"

#include <gtest/gtest.h>

#include <string>

#include "base/errors.h"

namespace indir {
namespace {

TEST(HttpBackend, FailureTextsNameTheHostOrTheAddress) {
  struct {
    FailureKind failure;
    const char* expected;
  } cases[] = {
      {FailureKind::kHostNotFound,
       "site.example adresi bulunamadı; internet bağlantınızı denetleyin"},
      {FailureKind::kUntrustedCertificate,
       "site.example sunucusunun güvenlik sertifikası doğrulanamadı"},
      {FailureKind::kNotHttps,
       "https://site.example:8443/a?b=c açılamaz: yalnızca https adresleri kullanılır"},
      {FailureKind::kOutOfMemory, "bellek yetmedi"},
      {FailureKind::kOther, "site.example ile bağlantıda bir sorun çıktı"},
  };
  // The address carries a port, a path and a query, so the expected texts show that messages name
  // the bare host, while the kNotHttps text quotes the address whole.
  for (const auto& c : cases) {
    EXPECT_EQ(transfer_failure_text(c.failure, "https://site.example:8443/a?b=c"), c.expected);
  }
  EXPECT_EQ(connect_timeout_text("a.example", 20),
            "a.example sunucusuna 20 saniyede bağlanılamadı");
  EXPECT_EQ(stall_text("a.example", 30),
            "a.example ile bağlantı 30 saniyedir bir bayt bile getirmedi");
}

TEST(HttpBackend, FailuresAreTheKindAnotherAttemptCanOrCannotMend) {
  struct {
    FailureKind kind;
    FailureScope scope;
  } cases[] = {
      {FailureKind::kHostNotFound, FailureScope::kNoAnswer},
      {FailureKind::kConnectFailed, FailureScope::kNoAnswer},
      {FailureKind::kConnectTimedOut, FailureScope::kNoAnswer},
      {FailureKind::kUntrustedCertificate, FailureScope::kLasting},
      {FailureKind::kNotHttps, FailureScope::kLasting},
      {FailureKind::kBadAddress, FailureScope::kLasting},
      {FailureKind::kBroken, FailureScope::kPassing},
      {FailureKind::kTimedOut, FailureScope::kPassing},
      {FailureKind::kSecureChannel, FailureScope::kPassing},
  };
  for (const auto& c : cases) {
    // The trace prints the enum's number, which is its position in FailureKind counted from 0.
    SCOPED_TRACE(static_cast<int>(c.kind));
    EXPECT_EQ(failure_scope(c.kind), c.scope);
  }
  EXPECT_THROW(throw_failure(FailureKind::kConnectFailed, "x"), NoAnswer);
  EXPECT_THROW(throw_failure(FailureKind::kUntrustedCertificate, "x"), LastingNetworkError);
  // EXPECT_THROW with NetworkError would also accept its subclasses. Catching those first proves
  // that a passing failure is thrown as the base class itself.
  try {
    throw_failure(FailureKind::kBroken, "kesildi");
  } catch (const NoAnswer&) {
    ADD_FAILURE() << "a broken transfer is worth another attempt";
  } catch (const LastingNetworkError&) {
    ADD_FAILURE() << "a broken transfer is worth another attempt";
  } catch (const NetworkError& e) {
    EXPECT_STREQ(e.what(), "kesildi");
  }
}

TEST(HttpBackend, HeaderLinesBecomeLowerCaseNamesAndTrimmedValues) {
  using Header = std::pair<std::string, std::string>;
  struct {
    const char* line;
    std::optional<Header> expected;
  } cases[] = {
      {"Content-Type: text/plain\r\n", Header{"content-type", "text/plain"}},
      {"X-Padded:   a b  \r\n", Header{"x-padded", "a b"}},
      {"Location: https://h/x?a=b:c\r\n", Header{"location", "https://h/x?a=b:c"}},
      {"X-Empty:\r\n", Header{"x-empty", ""}},
      {"HTTP/1.1 200 OK\r\n", std::nullopt},
      {"\r\n", std::nullopt},
  };
  // The rows keep the line ending, as a transport may deliver it, so trimming has to remove "\r\n"
  // as well as spaces. An empty value still yields a header, unlike the blank line.
  for (const auto& c : cases) EXPECT_EQ(parse_header_line(c.line), c.expected) << c.line;
}

TEST(HttpBackend, BodiesGoToTheSinkOnlyForSuccess) {
  std::string to_sink;
  // Captures `to_sink` by reference, so it must be cleared before each case.
  const BodySink keep = [&](const char* data, std::size_t size) {
    to_sink.append(data, size);
    return true;
  };
  const BodySink refuse = [](const char*, std::size_t) { return false; };
  struct {
    const char* name;
    const BodySink* sink;
    long status;
    std::size_t limit;
    BodyStop stop;
    std::string body;
    std::string sunk;
  } cases[] = {
      {"send fits", nullptr, 200, 10, BodyStop::kNone, "abcdef", ""},
      {"send too large", nullptr, 200, 4, BodyStop::kTooLarge, "abcd", ""},
      {"fetch success", &keep, 206, 4, BodyStop::kNone, "", "abcdef"},
      {"fetch refused by the sink", &refuse, 200, 4, BodyStop::kSinkRefused, "", ""},
      {"fetch error body", &keep, 403, 10, BodyStop::kNone, "abcdef", ""},
      {"fetch error body cut", &keep, 500, 4, BodyStop::kErrorBodyFull, "abcd", ""},
  };
  // Each case sends the same six bytes in one piece. Limit 10 holds them all and limit 4 cuts them
  // to "abcd", but the limit does not apply to "fetch success", where all six reach the sink.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    to_sink.clear();
    // A fresh body per case, because route_body() appends and counts what is already there against
    // the limit.
    std::string body;
    EXPECT_EQ(route_body(c.sink, c.status, c.limit, body, "abcdef", 6), c.stop);
    EXPECT_EQ(body, c.body);
    EXPECT_EQ(to_sink, c.sunk);
  }
}

// An error body cut at its cap has served its purpose, so it must not throw, whereas an oversized
// answer or a refusing sink leaves the caller without the body it asked for.
TEST(HttpBackend, OnlyStopsThatLoseWhatTheCallerWantsFail) {
  const std::string url = "https://site.example/v";
  EXPECT_NO_THROW(throw_for_stop(BodyStop::kNone, url));
  EXPECT_NO_THROW(throw_for_stop(BodyStop::kErrorBodyFull, url));
  EXPECT_THROW(throw_for_stop(BodyStop::kTooLarge, url), AnswerTooLarge);
  EXPECT_THROW(throw_for_stop(BodyStop::kSinkRefused, url), NetworkError);
}

}  // namespace
}  // namespace indir
