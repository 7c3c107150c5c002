// The transport's contract, checked against this system's backend and a loopback server.
#include "os/http.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/errors.h"
#include "tests/support/loopback_server.h"

namespace indir {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

/// The byte the server sends at `offset` of /bytes.
char pattern_at(std::size_t offset) { return static_cast<char>(offset % 251); }

// Two digits per byte, high half first: "a" followed by a zero byte becomes "6100". This lets
// binary bodies be compared with the text in the server's JSON.
std::string to_hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  // Reading each byte as unsigned matters: a negative char shifted right would give a negative
  // index into kDigits.
  for (unsigned char c : bytes) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  return hex;
}

// One loopback server serves the whole suite, while each test gets its own transport, so deadlines
// changed in one test do not reach the next. Tests that need other deadlines replace `http_`.
class HttpTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = start_suite_server("http_test_server.py", start_failure_);
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    // A fatal failure in SetUp() makes GoogleTest skip the test's body, so the tests can use
    // `server_` without checking it.
    ASSERT_NE(server_, nullptr) << start_failure_;
    http_ = make_http_for_tests(server_->ca_file());
  }

  HttpRequest get(const std::string& path) const { return {"GET", server_->url(path), {}, ""}; }

  /// What /echo saw of a request.
  nlohmann::json echo(const HttpRequest& request) {
    // The cap is 16 MiB, so that it never decides the outcome here.
    const HttpResponse response = http_->send(request, 16 << 20);
    EXPECT_EQ(response.status, 200);
    return nlohmann::json::parse(response.body);
  }

  // A raw pointer owned by the suite: set in SetUpTestSuite() and deleted in TearDownTestSuite().
  static LoopbackServer* server_;
  static std::string start_failure_;
  std::unique_ptr<Http> http_;
};

LoopbackServer* HttpTest::server_ = nullptr;
std::string HttpTest::start_failure_;

TEST_F(HttpTest, RequestArrivesAsGivenAndAnswerHeadersAreNormalised) {
  // The rows cover what a transport could alter on the way: a zero byte inside a body (hence the
  // explicit length 3), an empty body, an empty header value and a body of 1.5 MiB.
  struct {
    const char* name;
    std::string method;
    Headers headers;
    std::string body;
  } cases[] = {
      {"get", "GET", {{"X-Client-Name", "indir"}, {"Accept-Language", "tr"}}, ""},
      {"post json", "POST", {{"Content-Type", "application/json"}}, R"({"a":1})"},
      {"post without type", "POST", {}, std::string("a\0b", 3)},
      {"post empty", "POST", {{"X-Empty", ""}}, ""},
      // Large enough for an "Expect: 100-continue": the interim answer's headers must not leak.
      {"post large",
       "POST",
       {{"Content-Type", "application/octet-stream"}},
       std::string(1536 * 1024, 'x')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The echoed body comes back as hex, twice its size: 1.5 MiB becomes 3 MiB, well below the 16
    // MiB cap.
    const HttpResponse response =
        http_->send({c.method, server_->url("/echo"), c.headers, c.body}, 16 << 20);
    ASSERT_EQ(response.status, 200);
    const auto seen = nlohmann::json::parse(response.body);
    EXPECT_EQ(seen["method"], c.method);
    EXPECT_EQ(seen["body_hex"], to_hex(c.body));
    for (const auto& [name, value] : c.headers) {
      // The server's JSON is looked up by lower-case name, so the sent name is converted first.
      std::string lower_name = name;
      for (char& ch : lower_name) ch = static_cast<char>(std::tolower(ch));
      // The "<absent>" default tells a header that was dropped from one that arrived empty, as
      // "X-Empty" must.
      EXPECT_EQ(seen["headers"].value(lower_name, "<absent>"), value) << name;
    }
    // Only the caller's headers speak for us: no library default agent or form type.
    EXPECT_FALSE(seen["headers"].contains("user-agent"));
    if (c.method == "POST" && c.headers.empty()) {
      EXPECT_FALSE(seen["headers"].contains("content-type"));
    }
    EXPECT_EQ(response.header("content-type"), "application/json");
    EXPECT_EQ(response.header("x-padded"), "padded value");
    // header() returns "" for a missing name, so this passes only if the interim header is absent
    // or empty.
    EXPECT_EQ(response.header("x-interim"), "");
  }
}

TEST_F(HttpTest, ReusesTheConnectionBetweenRequests) {
  // The client's port identifies the connection: two requests over the same one show the same
  // port.
  const int first = echo(get("/echo"))["client_port"];
  const int second = echo(get("/echo"))["client_port"];
  EXPECT_EQ(first, second);

  // Once the server has closed the connection the next request comes from a new port, so equal
  // ports above do mean reuse. (Another transport is no control: WinHTTP under wine shares its
  // idle connections across the process.)
  HttpRequest closing = get("/echo");
  closing.headers = {{"Connection", "close"}};
  // This request still travels over the old connection, which is closed only after its answer, so
  // the port is unchanged.
  EXPECT_EQ(echo(closing)["client_port"], first);
  const int other = echo(get("/echo"))["client_port"];
  EXPECT_NE(other, first);
}

TEST_F(HttpTest, DecodesCompressedAnswer) {
  // The cap is far above the 10,000 bytes expected (500 times 20), so only decoding is tested.
  const HttpResponse response = http_->send(get("/gzip"), 1 << 20);
  EXPECT_EQ(response.status, 200);
  std::string expected;
  for (int i = 0; i < 500; ++i) expected += "sikistirilmis yanit ";
  EXPECT_EQ(response.body, expected);
}

// The limit is inclusive: 1000 bytes pass a cap of 1000 and 1001 do not. A cap of 0 still accepts
// an empty body.
TEST_F(HttpTest, SendRefusesBodiesBeyondTheCap) {
  struct {
    std::size_t size;
    std::size_t max_body;
    bool fits;
  } cases[] = {
      {0, 0, true},
      {1000, 1000, true},
      {1001, 1000, false},
      {3 << 20, 1 << 20, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "size " << c.size << ", max " << c.max_body);
    const HttpRequest request = get("/bytes?n=" + std::to_string(c.size));
    if (c.fits) {
      EXPECT_EQ(http_->send(request, c.max_body).body.size(), c.size);
    } else {
      try {
        http_->send(request, c.max_body);
        ADD_FAILURE() << "no error";
      } catch (const NetworkError& e) {
        // Checking the text separates the size limit from other network errors, such as a broken
        // transfer, which would also land in this catch.
        EXPECT_NE(std::string(e.what()).find("çok büyük"), std::string::npos) << e.what();
      }
    }
  }
}

TEST_F(HttpTest, FetchStreamsSuccessBodyToTheSinkInPieces) {
  const std::size_t size = 5 << 20;
  std::size_t received = 0;
  int pieces = 0;
  bool intact = true;
  const HttpResponse response =
      http_->fetch(get("/bytes?n=" + std::to_string(size)), [&](const char* data, std::size_t n) {
        // `received` grows only after the loop, so `received + i` is the offset in the whole body.
        // The pattern repeats every 251 bytes, so losing a 16384-byte piece would shift it by 69
        // and be noticed.
        for (std::size_t i = 0; i < n; ++i) intact = intact && data[i] == pattern_at(received + i);
        received += n;
        ++pieces;
        return true;
      });
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.header("content-length"), std::to_string(size));
  EXPECT_EQ(response.body, "");
  EXPECT_EQ(received, size);
  // More than one call shows that the body was streamed and not collected first.
  EXPECT_GT(pieces, 1);
  EXPECT_TRUE(intact);
}

// A refused answer must return normally, even when its body is cut: fetch() leaves it to the
// caller to judge the status.
TEST_F(HttpTest, FetchKeepsOtherAnswersOutOfTheSink) {
  struct {
    std::string path;
    long status;
    std::string body;
    std::string location;
  } cases[] = {
      {"/forbidden", 403, R"({"error":"forbidden"})", ""},
      {"/big-error", 500, std::string(64 * 1024, 'e'), ""},  // only the start is kept
      {"/redirect", 302, "", "/echo"},                       // returned, not followed
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    bool sink_called = false;
    const HttpResponse response = http_->fetch(get(c.path), [&](const char*, std::size_t) {
      sink_called = true;
      return true;
    });
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.body, c.body);
    EXPECT_EQ(response.header("location"), c.location);
    EXPECT_FALSE(sink_called);
  }
}

TEST_F(HttpTest, SinkCanStopTheTransfer) {
  int calls = 0;
  EXPECT_THROW(http_->fetch(get("/bytes?n=1000000"),
                            [&](const char*, std::size_t) {
                              ++calls;
                              return false;
                            }),
               NetworkError);
  // After the refusal the transport must not offer the sink another piece.
  EXPECT_EQ(calls, 1);

  // A sink's own failure comes through as itself, not as a network failure.
  EXPECT_THROW(
      http_->fetch(get("/bytes?n=1000000"),
                   [](const char*, std::size_t) -> bool { throw StorageError("disk dolu"); }),
      StorageError);

  // The transport stays usable after an aborted transfer.
  EXPECT_EQ(echo(get("/echo"))["method"], "GET");
}

// A server that stops bringing bytes answered all the same: the failure is a passing one, on a new
// connection or on one kept from an earlier request.
TEST_F(HttpTest, StalledAnswerGivesUp) {
  for (const bool kept_connection : {false, true}) {
    SCOPED_TRACE(kept_connection ? "kept connection" : "new connection");
    // Only the stall limit is shortened. The others keep their defaults of 10 and 30 seconds, so
    // neither can end the request within the 5 seconds allowed below.
    http_ = make_http_for_tests(server_->ca_file(), {.stall_seconds = 1});
    // Completes a small request first, so that the stalled one can use a connection that is
    // already open.
    if (kept_connection) http_->send(get("/bytes?n=10"), 1 << 20);
    const auto start = std::chrono::steady_clock::now();
    try {
      http_->send(get("/stall"), 1 << 20);
      ADD_FAILURE() << "no error";
    } catch (const NoAnswer& e) {
      ADD_FAILURE() << "told as nothing answering: " << e.what();
    } catch (const NetworkError& e) {
      EXPECT_NE(std::string(e.what()).find("1 saniyedir bir bayt bile getirmedi"),
                std::string::npos)
          << e.what();
    }
    // Guards against a limit that is ignored: the default stall limit alone is 15 seconds.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  }
}

TEST_F(HttpTest, AnswerThatTricklesMeetsItsDeadline) {
  // Two bytes a second never stalls; only the whole answer's deadline ends it.
  http_ = make_http_for_tests(server_->ca_file(), {.answer_seconds = 2, .stall_seconds = 1});
  const auto start = std::chrono::steady_clock::now();
  try {
    http_->send(get("/trickle"), 1 << 20);
    ADD_FAILURE() << "no error";
  } catch (const NetworkError& e) {
    // The text must name the 2-second deadline for the whole answer. Ending on the 1-second stall
    // limit would produce a different message and fail here.
    EXPECT_NE(std::string(e.what()).find("2 saniyede yanıtını tamamlamadı"), std::string::npos)
        << e.what();
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

/// The kind of NetworkError `send` threw, by name; "none" when it threw nothing.
template <typename Send>
std::string failure_class(Send send, std::string& text) {
  // The subclasses are caught before NetworkError, which would otherwise take them all. Exceptions
  // of other types pass through to the test.
  try {
    send();
  } catch (const NoAnswer& e) {
    text = e.what();
    return "NoAnswer";
  } catch (const LastingNetworkError& e) {
    text = e.what();
    return "LastingNetworkError";
  } catch (const NetworkError& e) {
    text = e.what();
    return "NetworkError";
  }
  return "none";
}

TEST_F(HttpTest, RefusesWhatCannotBeTrusted) {
  // Each row pairs a fragment of the message with the exception class. The port 99999999 is
  // malformed because ports end at 65535.
  struct {
    const char* name;
    bool system_certificates;
    std::string url;
    std::string expected;
    std::string kind;  // no retry mends a lasting failure; nothing answers: the user hears
  } cases[] = {
      {"unknown authority", true, server_->url("/echo"), "sertifikası doğrulanamadı",
       "LastingNetworkError"},
      {"plain http", false, "http://127.0.0.1/echo", "yalnızca https", "LastingNetworkError"},
      {"malformed address", false, "https://127.0.0.1:99999999/", "geçerli bir adres değil",
       "LastingNetworkError"},
      {"nobody listening", false,
       "https://127.0.0.1:" + std::to_string(server_->closed_port()) + "/",
       "127.0.0.1 sunucusuna bağlanılamadı", "NoAnswer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // make_http() does not get the test server's `ca_file`, so that server's certificate comes
    // from an authority it does not know. The other rows use the test transport and so fail for
    // their own reasons.
    auto http = c.system_certificates ? make_http() : make_http_for_tests(server_->ca_file());
    std::string text;
    // `text` is filled by reference during this call, so it is checked afterwards. If nothing was
    // thrown it stays empty and both checks fail.
    EXPECT_EQ(failure_class([&] { http->send({"GET", c.url, {}, ""}, 1 << 20); }, text), c.kind);
    EXPECT_NE(text.find(c.expected), std::string::npos) << text;
  }
}

#ifndef _WIN32
TEST_F(HttpTest, HandshakeThatNeverEndsMeetsTheConnectDeadline) {
  // Must stay in scope until the request has ended, since the request goes to its port.
  const LoopbackServer::SilentPort silent;
  http_ = make_http_for_tests(server_->ca_file(), {.connect_seconds = 1});
  const auto start = std::chrono::steady_clock::now();
  std::string text;
  const std::string url = "https://127.0.0.1:" + std::to_string(silent.port()) + "/";
  EXPECT_EQ(failure_class([&] { http_->send({"GET", url, {}, ""}, 1 << 20); }, text), "NoAnswer");
  // The message names the wait the user had.
  EXPECT_NE(text.find("127.0.0.1 sunucusuna 1 saniyede bağlanılamadı"), std::string::npos) << text;
  // Well below the default connect limit of 10 seconds, so passing shows that the 1-second setting
  // was used.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}
#endif

}  // namespace
}  // namespace indir
