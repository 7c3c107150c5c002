// The WinHTTP driver of the media engine. It moves bytes between the network and the runs
// FetchGroup lends the connections to; Transfers::run() loops, the group and its runs decide
// everything.
//
// WinHTTP runs here in its asynchronous mode. A transfer that stalls must be dropped at once and
// its connection lent again, and closing an asynchronous request cancels it cleanly, where a
// synchronous call blocked in a read cannot be interrupted. The core is not thread-safe: WinHTTP's
// callbacks, which arrive on its own pool threads, only queue what they saw, and the thread of
// fetch_all() takes the events one by one and makes every call into the core and into WinHTTP.
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/errors.h"
#include "base/text.h"
#include "fetch/fetch_group.h"
#include "fetch/fetch_run.h"
#include "os/win32/http_winhttp.h"
#include "os/win32/wide.h"

namespace indir {
namespace {

constexpr DWORD kBufferSize = 256 * 1024;

/// How long closing waits for WinHTTP to let go of the transfers and their buffers.
constexpr auto kCloseWait = std::chrono::seconds(10);

/// The longest the driver handles events before it goes back to the tick: on a fast link they
/// come as fast as they are handled, and the records and the stop signal must still be heard.
constexpr auto kDrainSlice = std::chrono::milliseconds(50);

constexpr DWORD kNotifications =
    WINHTTP_CALLBACK_FLAG_SENDREQUEST_COMPLETE | WINHTTP_CALLBACK_FLAG_HEADERS_AVAILABLE |
    WINHTTP_CALLBACK_FLAG_DATA_AVAILABLE | WINHTTP_CALLBACK_FLAG_READ_COMPLETE |
    WINHTTP_CALLBACK_FLAG_REQUEST_ERROR | WINHTTP_CALLBACK_FLAG_HANDLES;

struct Connection;

/// What a WinHTTP callback saw, for the driver's thread.
struct Event {
  Connection* connection = nullptr;
  HINTERNET request = nullptr;  // the request it is about
  DWORD status = 0;             // WINHTTP_CALLBACK_STATUS_...
  DWORD length = 0;             // bytes waiting (DATA_AVAILABLE) or read (READ_COMPLETE)
  DWORD error = 0;              // for REQUEST_ERROR: the error and the call that failed
  DWORD_PTR api = 0;
};

/// Events from WinHTTP's threads to the driver's, in the order they came.
class EventQueue {
 public:
  void push(const Event& event) {
    {
      const std::lock_guard lock(mutex_);
      events_.push_back(event);
    }
    ready_.notify_one();
  }

  /// The next event, waiting up to `wait` for one.
  std::optional<Event> pop(std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    if (!ready_.wait_for(lock, wait, [&] { return !events_.empty(); })) return std::nullopt;
    const Event event = events_.front();
    events_.pop_front();
    return event;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Event> events_;
};

/// One of the connections the settings allow, lent to a slot of a run for a transfer at a time
/// and reused from range to range. Its request handle lives as long as the transfer; the connection
/// is lent again only once WinHTTP said HANDLE_CLOSING for it, its last word on a handle, so that
/// no callback and no read of the old request can reach the new one or its buffer.
struct Connection {
  std::shared_ptr<EventQueue> queue;  // shared: a connection WinHTTP never let go of outlives us
  LentTransfer lent;
  std::wstring host;  // where `connect` goes, kept while the ranges come from there
  INTERNET_PORT port = 0;
  Internet connect;
  HINTERNET request = nullptr;  // kept, once closed, to know its HANDLE_CLOSING
  bool running = false;         // a run waits for the transfer's end; later events are ignored
  bool closing = false;         // the request is closed, its HANDLE_CLOSING still to come
  AnswerStatus status;
  std::vector<char> buffer = std::vector<char>(kBufferSize);

  bool idle() const { return !running && !closing; }
};

void CALLBACK on_callback(HINTERNET request, DWORD_PTR context, DWORD status, LPVOID info,
                          DWORD length) {
  auto* connection = reinterpret_cast<Connection*>(context);
  if (!connection) return;  // the connect handle, or a request before it is a connection's
  Event event{connection, request, status, length};
  if (status == WINHTTP_CALLBACK_STATUS_REQUEST_ERROR) {
    const auto* result = static_cast<const WINHTTP_ASYNC_RESULT*>(info);
    event.error = result->dwError;
    event.api = result->dwResult;
  } else if (status == WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE) {
    event.length = *static_cast<const DWORD*>(info);
  }
  connection->queue->push(event);
}

/// The asynchronous session, kept from one fetch_all() to the next so that WinHTTP's pool of
/// open connections is too, and the slots.
class WinHttpTransfers : public Transfers {
 public:
  explicit WinHttpTransfers(const MediaFetchSettings& settings) : settings_(settings) {
    session_.reset(WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                               WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC));
    if (!session_) throw NetworkError("ağ bağlantısı hazırlanamadı");
    keep_to_http_1_1(session_.get());
    // The runs find a stalled transfer themselves; WinHTTP's receive timeout is the backstop.
    const int stall_ms = static_cast<int>(settings.stall_seconds * 1000);
    constexpr int kConnectMs = kHttpConnectSeconds * 1000;
    DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    // No decompression is asked for: a body is written as it came, or refused.
    if (!WinHttpSetTimeouts(session_.get(), kConnectMs, kConnectMs, stall_ms, stall_ms) ||
        !WinHttpSetOption(session_.get(), WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never) ||
        WinHttpSetStatusCallback(session_.get(), &on_callback, kNotifications, 0) ==
            WINHTTP_INVALID_STATUS_CALLBACK) {
      throw NetworkError("ağ bağlantısı hazırlanamadı");
    }
    if (!settings.ca_file.empty()) roots_ = std::make_unique<TrustedRoots>(settings.ca_file);
    for (int i = 0; i < fetch_connections(settings); ++i) {
      connections_.push_back(std::make_unique<Connection>());
      connections_.back()->queue = queue_;
    }
  }

  ~WinHttpTransfers() override { close_all(); }

  WinHttpTransfers(const WinHttpTransfers&) = delete;
  WinHttpTransfers& operator=(const WinHttpTransfers&) = delete;

 private:
  int connections() const override { return static_cast<int>(connections_.size()); }

  bool is_free(int c) const override { return connection(c).idle(); }

  const LentTransfer* running(int c) const override {
    return connection(c).running ? &connection(c).lent : nullptr;
  }

  /// Handles the events that came, for no longer than kDrainSlice.
  void deliver_arrivals() override {
    const auto until = std::chrono::steady_clock::now() + kDrainSlice;
    while (const auto event = queue_->pop({})) {
      handle(*event);
      if (std::chrono::steady_clock::now() >= until) return;
    }
  }

  /// Handles the first event to come within `longest`. A connection still closing comes free at its
  /// HANDLE_CLOSING, an event like the others.
  void wait_for_network(std::chrono::milliseconds longest) override {
    if (const auto event = queue_->pop(longest)) handle(*event);
  }

  void end(int c, const TransferFailure& failure) override { end(connection(c), failure); }

  /// Closes the transfers of a failed run without a word to their runs, which are gone.
  void drop_running() noexcept override {
    for (const auto& connection : connections_) {
      if (!connection->running) continue;
      connection->running = false;
      close(*connection);
    }
  }

  void start(int c, const LentTransfer& lent) override { start(connection(c), lent); }

  /// Sends the request; a failure to even start it ends the transfer at once.
  void start(Connection& connection, const LentTransfer& lent) {
    connection.lent = lent;
    connection.status = {};
    connection.running = true;
    const TransferRequest& request = lent.request;
    Target target;
    try {
      target = crack(request.url);
    } catch (const NetworkError& e) {
      return end(connection, TransferFailure{e.what(), true});
    }
    if (connect_to(connection, target)) open(connection, target.path);
    if (!connection.request || !send(connection, request)) fail(connection, GetLastError(), true);
  }

  /// Keeps the connection's connect handle while its ranges come from the same server.
  bool connect_to(Connection& connection, const Target& target) const {
    if (connection.connect && connection.host == target.host && connection.port == target.port)
      return true;
    connection.connect.reset(WinHttpConnect(session_.get(), target.host.c_str(), target.port, 0));
    connection.host = connection.connect ? target.host : std::wstring();
    connection.port = target.port;
    return connection.connect != nullptr;
  }

  /// Opens the request, which tells WinHTTP's callbacks its connection from then on.
  void open(Connection& connection, const std::wstring& path) const {
    // The address goes out as the core gave it, escapes and all.
    HINTERNET request = WinHttpOpenRequest(
        connection.connect.get(), L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
        WINHTTP_DEFAULT_ACCEPT_TYPES,
        WINHTTP_FLAG_SECURE | WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY);
    if (!request) return;
    DWORD_PTR context = reinterpret_cast<DWORD_PTR>(&connection);
    if (!WinHttpSetOption(request, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context)) {
      WinHttpCloseHandle(request);  // its callbacks carry no context: nothing waits for them
      return;
    }
    connection.request = request;
    if (roots_) TrustedRoots::allow_unknown_ca(request);
  }

  bool send(Connection& connection, const TransferRequest& request) {
    const std::wstring headers =
        to_wide("Range: bytes=" + std::to_string(request.range.start) + "-" +
                std::to_string(request.range.end - 1) + "\r\nUser-Agent: " + request.user_agent +
                "\r\nAccept-Encoding: identity\r\n");
    const auto context = reinterpret_cast<DWORD_PTR>(&connection);
    return WinHttpAddRequestHeaders(connection.request, headers.c_str(), DWORD(-1),
                                    WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE) &&
           WinHttpSendRequest(connection.request, WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                              WINHTTP_NO_REQUEST_DATA, 0, 0, context);
  }

  void handle(const Event& event) {
    Connection& connection = *event.connection;
    if (event.request != connection.request)
      return;  // not the connection's request: nothing to do with it
    if (event.status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) return released(connection);
    if (!connection.running) return;
    switch (event.status) {
      case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
        return sent(connection);
      case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
        return headers_arrived(connection);
      case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
        return read(connection, event.length);
      case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
        return body_arrived(connection, event.length);
      case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
        return fail(connection, event.error, event.api == API_SEND_REQUEST);
    }
  }

  /// The request is out: the certificate is checked before any of the answer is read.
  void sent(Connection& connection) {
    if (roots_ && !roots_->trusted(connection.request, connection.host)) {
      const std::string text =
          transfer_failure_text(FailureKind::kUntrustedCertificate, connection.lent.request.url);
      return end(connection, TransferFailure{text, true});
    }
    if (!WinHttpReceiveResponse(connection.request, nullptr))
      fail(connection, GetLastError(), false);
  }

  void headers_arrived(Connection& connection) {
    connection.status = {answer_status(connection.request), std::nullopt};
    connection.lent.run->on_status_line(connection.lent.slot);
    for (const auto& [name, value] : answer_headers(connection.request)) {
      if (name == "content-length") connection.status.length = parse_count(value);
      connection.lent.run->on_header(connection.lent.slot, name, value);
    }
    read_next(connection);
  }

  void body_arrived(Connection& connection, DWORD size) {
    if (size == 0) return end(connection, std::nullopt);
    if (!connection.lent.run->on_body(connection.lent.slot, connection.status,
                                      connection.buffer.data(), size)) {
      return end(connection, std::nullopt);  // the run has judged the answer already
    }
    read_next(connection);
  }

  /// Asks for what has arrived. A read of a whole buffer would wait until it is full, and the
  /// bytes before a stall would be lost with the transfer.
  void read_next(Connection& connection) {
    if (!WinHttpQueryDataAvailable(connection.request, nullptr))
      fail(connection, GetLastError(), false);
  }

  void read(Connection& connection, DWORD waiting) {
    if (waiting == 0) return end(connection, std::nullopt);
    const DWORD size = std::min(waiting, kBufferSize);
    if (!WinHttpReadData(connection.request, connection.buffer.data(), size, nullptr)) {
      fail(connection, GetLastError(), false);
    }
  }

  void fail(Connection& connection, DWORD code, bool connecting) {
    const FailureKind kind = winhttp_failure_kind(code, connecting);
    end(connection,
        TransferFailure{winhttp_failure_text(code, connection.lent.request.url, connecting,
                                             kHttpConnectSeconds, settings_.stall_seconds),
                        failure_scope(kind) == FailureScope::kLasting,
                        failure_scope(kind) == FailureScope::kNoAnswer});
  }

  /// Closes the transfer's request and reports its end to its run.
  void end(Connection& connection, const std::optional<TransferFailure>& failure) {
    connection.running = false;
    close(connection);
    connection.lent.run->on_end(connection.lent.slot, connection.status, failure);
  }

  /// Closes the request; the connection is free again when WinHTTP says it let go of it.
  static void close(Connection& connection) {
    if (!connection.request || connection.closing) return;  // no handle: no callback will come
    connection.closing = true;
    WinHttpCloseHandle(connection.request);
  }

  static void released(Connection& connection) {
    connection.request = nullptr;
    connection.closing = false;
  }

  /// Closes every transfer and waits for WinHTTP to let go of them, so that no callback finds
  /// freed memory. Should it never say so, those slots are left to the process.
  void close_all() noexcept {
    drop_running();
    const auto closing = [&] {
      return std::any_of(connections_.begin(), connections_.end(),
                         [](const auto& connection) { return connection->closing; });
    };
    const auto deadline = std::chrono::steady_clock::now() + kCloseWait;
    while (closing() && std::chrono::steady_clock::now() < deadline) {
      if (auto event = queue_->pop(kIdlePoll)) handle(*event);
    }
    for (auto& connection : connections_) {
      if (connection->closing) static_cast<void>(connection.release());
    }
  }

  const Connection& connection(int c) const { return *connections_[static_cast<std::size_t>(c)]; }
  Connection& connection(int c) { return *connections_[static_cast<std::size_t>(c)]; }

  const MediaFetchSettings& settings_;
  Internet session_;
  std::unique_ptr<TrustedRoots> roots_;  // null: the system's certificates
  std::shared_ptr<EventQueue> queue_ = std::make_shared<EventQueue>();
  std::vector<std::unique_ptr<Connection>>
      connections_;  // fetch_connections(), created with the session
};

}  // namespace

std::unique_ptr<Transfers> make_transfers(const MediaFetchSettings& settings) {
  return std::make_unique<WinHttpTransfers>(settings);
}

}  // namespace indir
