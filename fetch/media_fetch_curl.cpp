#include <curl/curl.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/errors.h"
#include "fetch/fetch_group.h"
#include "fetch/fetch_run.h"
#include "os/curl/curl_common.h"

// The libcurl driver of the media engine: one multi handle, one easy handle per connection reused
// for piece after piece. It moves bytes between the network and the runs FetchGroup lends the
// connections to; Transfers::run() loops, the group and its runs decide everything.

namespace indir {
namespace {

namespace fs = std::filesystem;

constexpr long kBufferSize = 256 * 1024;

// Only the connection has a deadline of libcurl's: how fast bytes must come is the run's rule.
// libcurl's own speed check averages over seconds of history, so a transfer that stops after a
// burst would linger much longer.
constexpr HttpDeadlines kMediaDeadlines = {kHttpConnectSeconds, 0, 0};

/// One connection: an easy handle and the transfer it runs, lent to a slot of a run.
struct Connection {
  LentTransfer lent;
  CURL* easy = nullptr;
  bool running = false;
  std::exception_ptr failure;  // thrown while writing; must not cross the C callback
  char error_text[CURL_ERROR_SIZE] = {};
};

AnswerStatus answer_status(CURL* easy) {
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  curl_off_t length = -1;
  curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  if (length < 0) return {status, std::nullopt};
  return {status, static_cast<std::uint64_t>(length)};
}

std::size_t on_header(char* data, std::size_t, std::size_t size, void* user) {
  auto& connection = *static_cast<Connection*>(user);
  const std::string_view line(data, size);
  if (line.starts_with("HTTP/")) {
    connection.lent.run->on_status_line(connection.lent.slot);
  } else if (const auto header = parse_header_line(line)) {
    connection.lent.run->on_header(connection.lent.slot, header->first, header->second);
  }
  return size;
}

std::size_t on_body(char* data, std::size_t, std::size_t size, void* user) {
  auto& connection = *static_cast<Connection*>(user);
  try {
    return connection.lent.run->on_body(connection.lent.slot, answer_status(connection.easy), data,
                                        size)
               ? size
               : 0;
  } catch (...) {
    connection.failure = std::current_exception();
    return 0;
  }
}

/// The connections, kept from one fetch_all() to the next in the multi handle's cache.
class CurlTransfers : public Transfers {
 public:
  explicit CurlTransfers(const MediaFetchSettings& settings) : settings_(settings) {
    init_curl_once();
    multi_ = curl_multi_init();
    if (!multi_) throw NetworkError("ağ bağlantısı hazırlanamadı");
    // Each transfer on a connection of its own (kHttpVersion says why): nothing shares one.
    curl_multi_setopt(multi_, CURLMOPT_PIPELINING, CURLPIPE_NOTHING);
    connections_.resize(static_cast<std::size_t>(fetch_connections(settings)));
    try {
      for (Connection& connection : connections_) prepare(connection);
    } catch (...) {
      release();  // no destructor runs for a constructor that throws
      throw;
    }
  }

  ~CurlTransfers() override { release(); }

  CurlTransfers(const CurlTransfers&) = delete;
  CurlTransfers& operator=(const CurlTransfers&) = delete;

 private:
  int connections() const override { return static_cast<int>(connections_.size()); }

  bool is_free(int c) const override { return !connection(c).running; }

  const LentTransfer* running(int c) const override {
    return connection(c).running ? &connection(c).lent : nullptr;
  }

  void deliver_arrivals() override {
    int running = 0;
    if (curl_multi_perform(multi_, &running) != CURLM_OK) {
      throw NetworkError("ağ aktarımı yürütülemedi");
    }
    conclude_finished();
  }

  void wait_for_network(std::chrono::milliseconds longest) override {
    curl_multi_poll(multi_, nullptr, 0, static_cast<int>(longest.count()), nullptr);
  }

  void end(int c, const TransferFailure& failure) override { end(connection(c), failure); }

  /// Takes the transfers of a failed run off the connections; their runs are gone.
  void drop_running() noexcept override {
    for (Connection& connection : connections_) {
      if (connection.running) curl_multi_remove_handle(multi_, connection.easy);
      connection.running = false;
    }
  }

  void release() noexcept {
    drop_running();
    for (Connection& connection : connections_) {
      curl_easy_cleanup(connection.easy);  // null for connections never prepared: a no-op
    }
    curl_multi_cleanup(multi_);
  }

  void prepare(Connection& connection) {
    connection.easy = curl_easy_init();
    if (!connection.easy) throw NetworkError("ağ bağlantısı hazırlanamadı");
    bool ok = set_common_options(connection.easy, settings_.ca_file, kMediaDeadlines);
    const auto set = [&](CURLoption option, auto value) {
      ok = ok && curl_easy_setopt(connection.easy, option, value) == CURLE_OK;
    };
    set(CURLOPT_ACCEPT_ENCODING, "identity");
    set(CURLOPT_HTTP_CONTENT_DECODING, 0L);  // a body is written as it came, or refused
    set(CURLOPT_BUFFERSIZE, kBufferSize);
    set(CURLOPT_ERRORBUFFER, connection.error_text);
    set(CURLOPT_PRIVATE, &connection);
    set(CURLOPT_HEADERFUNCTION, &on_header);
    set(CURLOPT_HEADERDATA, &connection);
    set(CURLOPT_WRITEFUNCTION, &on_body);
    set(CURLOPT_WRITEDATA, &connection);
    if (!ok) throw NetworkError("ağ isteği hazırlanamadı");
  }

  void start(int c, const LentTransfer& lent) override { start(connection(c), lent); }

  void start(Connection& connection, const LentTransfer& lent) {
    connection.lent = lent;
    connection.failure = nullptr;
    connection.error_text[0] = '\0';
    const TransferRequest& request = lent.request;
    const std::string range =
        std::to_string(request.range.start) + "-" + std::to_string(request.range.end - 1);
    bool ok = curl_easy_setopt(connection.easy, CURLOPT_URL, request.url.c_str()) == CURLE_OK;
    ok = ok && curl_easy_setopt(connection.easy, CURLOPT_RANGE, range.c_str()) == CURLE_OK;
    ok = ok && curl_easy_setopt(connection.easy, CURLOPT_USERAGENT, request.user_agent.c_str()) ==
                   CURLE_OK;
    ok = ok && curl_multi_add_handle(multi_, connection.easy) == CURLM_OK;
    if (!ok) throw NetworkError("ağ isteği hazırlanamadı");
    connection.running = true;
  }

  void conclude_finished() {
    std::vector<std::pair<Connection*, CURLcode>> finished;
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      Connection* connection = nullptr;
      curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &connection);
      finished.emplace_back(connection, message->data.result);
    }
    for (auto [connection, code] : finished) end(*connection, code);
  }

  void end(Connection& connection, CURLcode code) {
    std::optional<TransferFailure> failure;
    if (code != CURLE_OK) {
      const FailureKind kind = curl_failure_kind(connection.easy, code);
      failure =
          TransferFailure{curl_failure_text(connection.easy, code, connection.lent.request.url,
                                            connection.error_text, kMediaDeadlines),
                          failure_scope(kind) == FailureScope::kLasting,
                          failure_scope(kind) == FailureScope::kNoAnswer};
    }
    end(connection, std::move(failure));
  }

  void end(Connection& connection, std::optional<TransferFailure> failure) {
    curl_multi_remove_handle(multi_, connection.easy);
    connection.running = false;
    if (connection.failure) std::rethrow_exception(connection.failure);
    connection.lent.run->on_end(connection.lent.slot, answer_status(connection.easy), failure);
  }

  const Connection& connection(int c) const { return connections_[static_cast<std::size_t>(c)]; }
  Connection& connection(int c) { return connections_[static_cast<std::size_t>(c)]; }

  const MediaFetchSettings& settings_;
  CURLM* multi_ = nullptr;
  std::vector<Connection> connections_;
};

}  // namespace

std::unique_ptr<Transfers> make_transfers(const MediaFetchSettings& settings) {
  return std::make_unique<CurlTransfers>(settings);
}

}  // namespace indir
