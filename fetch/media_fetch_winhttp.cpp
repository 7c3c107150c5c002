// The WinHTTP driver of the media engine. It moves bytes between the network and the runs
// FetchGroup lends the connections to; the group and its runs decide everything.
//
// WinHTTP runs here in its asynchronous mode. A transfer that stalls must be dropped at once and
// its connection lent again, and closing an asynchronous request cancels it cleanly, where a
// synchronous call blocked in a read cannot be interrupted. The core is not thread-safe: WinHTTP's
// callbacks, which arrive on its own pool threads, only queue what they saw, and the thread of
// fetch_all() takes the events one by one and makes every call into the core and into WinHTTP.
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/errors.h"
#include "base/url.h"
#include "fetch/fetch_group.h"
#include "fetch/fetch_run.h"
#include "os/win32/http_winhttp.h"
#include "os/win32/wide.h"

namespace indir {
namespace {

constexpr DWORD kBufferSize = 256 * 1024;

/// How long closing waits for WinHTTP to let go of the transfers and their buffers.
constexpr auto kCloseWait = std::chrono::seconds(10);

constexpr DWORD kNotifications =
    WINHTTP_CALLBACK_FLAG_SENDREQUEST_COMPLETE | WINHTTP_CALLBACK_FLAG_HEADERS_AVAILABLE |
    WINHTTP_CALLBACK_FLAG_DATA_AVAILABLE | WINHTTP_CALLBACK_FLAG_READ_COMPLETE |
    WINHTTP_CALLBACK_FLAG_REQUEST_ERROR | WINHTTP_CALLBACK_FLAG_HANDLES;

struct Connection;

/// What a WinHTTP callback saw, for the driver's thread.
struct Event {
  Connection* connection = nullptr;
  DWORD status = 0;  // WINHTTP_CALLBACK_STATUS_...
  DWORD length = 0;  // bytes waiting (DATA_AVAILABLE) or read (READ_COMPLETE)
  DWORD error = 0;   // for REQUEST_ERROR: the error and the call that failed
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

/// One transfer, lent to a slot of a run. Kept as long as the driver, however long after its end:
/// under wine a callback may still come for a request after its HANDLE_CLOSING, and it must find
/// this connection ended, not another transfer's that took its memory.
struct Connection {
  std::shared_ptr<EventQueue> queue;  // shared: a connection WinHTTP never let go of outlives us
  FetchRun* run = nullptr;
  int run_slot = 0;
  std::string url;
  std::wstring host;
  Internet connect;
  HINTERNET request = nullptr;  // closed by end(); freed once WinHTTP says HANDLE_CLOSING
  bool ended = false;           // reported to the run: what comes later is ignored
  bool closing = false;         // the request is closed, its HANDLE_CLOSING still to come
  bool closed = false;          // WinHTTP let go of the request and its buffer
  AnswerStatus status;
  std::vector<char> buffer = std::vector<char>(kBufferSize);
};

void CALLBACK on_callback(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
  auto* connection = reinterpret_cast<Connection*>(context);
  if (!connection) return;  // the connect handle, which carries no context
  Event event{connection, status, length};
  if (status == WINHTTP_CALLBACK_STATUS_REQUEST_ERROR) {
    const auto* result = static_cast<const WINHTTP_ASYNC_RESULT*>(info);
    event.error = result->dwError;
    event.api = result->dwResult;
  } else if (status == WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE) {
    event.length = *static_cast<const DWORD*>(info);
  }
  connection->queue->push(event);
}

std::optional<std::uint64_t> content_length(std::string_view value) {
  std::uint64_t length = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), length);
  if (error != std::errc() || end != value.data() + value.size()) return std::nullopt;
  return length;
}

/// The asynchronous session, kept from one fetch_all() to the next so that WinHTTP's pool of
/// open connections is too, and the transfers.
class WinHttpTransfers : public Transfers {
 public:
  explicit WinHttpTransfers(const MediaFetchSettings& settings) : settings_(settings) {
    session_.reset(WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                               WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC));
    if (!session_) throw NetworkError("ağ bağlantısı hazırlanamadı");
    keep_to_http_1_1(session_.get());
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
  }

  ~WinHttpTransfers() override { close_all(); }  // its handles make it a non-copyable type

 private:
  /// Runs the transfers of `group` until it is done; throws what the group throws.
  void transfer_all(FetchGroup& group) override {
    while (!group.done()) {
      start_ready(group);
      for (auto event = queue_->pop(group.wait()); event; event = queue_->pop({})) handle(*event);
      drop_stalled();
      group.tick();
    }
  }

  /// Closes the transfers of a failed run without a word to their runs, which are gone.
  void drop_running() noexcept override {
    for (const auto& connection : connections_) {
      if (connection->ended) continue;
      connection->ended = true;
      close(*connection);
    }
  }

  int in_flight() const {
    int count = 0;
    for (const auto& connection : connections_) count += connection->ended ? 0 : 1;
    return count;
  }

  void start_ready(FetchGroup& group) {
    while (in_flight() < group.slots()) {
      auto lent = group.next_transfer();
      if (!lent) return;
      auto& connection = *connections_.emplace_back(std::make_unique<Connection>());
      connection.queue = queue_;
      connection.run = lent->run;
      connection.run_slot = lent->slot;
      connection.url = lent->request.url;
      start(connection, lent->request);
    }
  }

  /// Sends the request; a failure to even start it ends the transfer at once.
  void start(Connection& connection, const TransferRequest& request) {
    Target target;
    try {
      target = crack(request.url);
    } catch (const NetworkError& e) {
      return end(connection, TransferFailure{e.what(), true});
    }
    connection.host = target.host;
    connection.connect.reset(WinHttpConnect(session_.get(), target.host.c_str(), target.port, 0));
    if (connection.connect) open(connection, target.path);
    if (!connection.request || !send(connection, request)) {
      fail(connection, GetLastError(), true);
    }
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
    if (event.status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) return release(connection);
    if (connection.ended) return;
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
          transfer_failure_text(FailureKind::kUntrustedCertificate, connection.url);
      return end(connection, TransferFailure{text, true});
    }
    if (!WinHttpReceiveResponse(connection.request, nullptr)) {
      fail(connection, GetLastError(), false);
    }
  }

  void headers_arrived(Connection& connection) {
    connection.status = {answer_status(connection.request), std::nullopt};
    connection.run->on_status_line(connection.run_slot);
    for (const auto& [name, value] : answer_headers(connection.request)) {
      if (name == "content-length") connection.status.length = content_length(value);
      connection.run->on_header(connection.run_slot, name, value);
    }
    read_next(connection);
  }

  void body_arrived(Connection& connection, DWORD size) {
    if (size == 0) return end(connection, std::nullopt);
    if (!connection.run->on_body(connection.run_slot, connection.status, connection.buffer.data(),
                                 size)) {
      return end(connection, std::nullopt);  // the run has judged the answer already
    }
    read_next(connection);
  }

  /// Asks for what has arrived. A read of a whole buffer would wait until it is full, and the
  /// bytes before a stall would be lost with the transfer.
  void read_next(Connection& connection) {
    if (!WinHttpQueryDataAvailable(connection.request, nullptr)) {
      fail(connection, GetLastError(), false);
    }
  }

  void read(Connection& connection, DWORD waiting) {
    if (waiting == 0) return end(connection, std::nullopt);
    const DWORD size = std::min(waiting, kBufferSize);
    if (!WinHttpReadData(connection.request, connection.buffer.data(), size, nullptr)) {
      fail(connection, GetLastError(), false);
    }
  }

  /// Ends the transfers their runs find stalled; WinHTTP's receive timeout is the backstop.
  void drop_stalled() {
    for (auto it = connections_.begin(); it != connections_.end();) {
      Connection& connection = **it++;
      if (connection.ended) continue;
      if (auto stall = connection.run->stall(connection.run_slot)) end(connection, stall);
    }
  }

  void fail(Connection& connection, DWORD code, bool connecting) {
    const FailureKind kind = winhttp_failure_kind(code, connecting);
    end(connection,
        TransferFailure{winhttp_failure_text(code, connection.url, connecting, kHttpConnectSeconds,
                                             settings_.stall_seconds),
                        failure_scope(kind) == FailureScope::kLasting,
                        failure_scope(kind) == FailureScope::kNoAnswer});
  }

  /// Closes the transfer's request and reports its end to its run.
  void end(Connection& connection, const std::optional<TransferFailure>& failure) {
    FetchRun& run = *connection.run;
    const int slot = connection.run_slot;
    const AnswerStatus status = connection.status;
    connection.ended = true;
    close(connection);
    run.on_end(slot, status, failure);
  }

  /// Closes the request; the connection is forgotten when WinHTTP says it let go of it.
  void close(Connection& connection) {
    if (connection.closing) return;
    if (!connection.request) return release(connection);  // no handle, no callback will come
    connection.closing = true;
    WinHttpCloseHandle(connection.request);
    connection.request = nullptr;
  }

  void release(Connection& connection) {
    connection.closed = true;
    connection.connect.reset();
    std::vector<char>().swap(connection.buffer);
  }

  /// Closes every transfer and waits for WinHTTP to let go of them, so that no callback finds
  /// freed memory. Should it never say so, those connections are left to the process.
  void close_all() noexcept {
    drop_running();
    const auto open = [&] {
      return std::any_of(connections_.begin(), connections_.end(),
                         [](const auto& connection) { return !connection->closed; });
    };
    const auto deadline = std::chrono::steady_clock::now() + kCloseWait;
    while (open() && std::chrono::steady_clock::now() < deadline) {
      if (auto event = queue_->pop(kIdlePoll)) handle(*event);
    }
    for (auto& connection : connections_) {
      if (!connection->closed) static_cast<void>(connection.release());
    }
  }

  const MediaFetchSettings& settings_;
  Internet session_;
  std::unique_ptr<TrustedRoots> roots_;  // null: the system's certificates
  std::shared_ptr<EventQueue> queue_ = std::make_shared<EventQueue>();
  std::list<std::unique_ptr<Connection>> connections_;
};

}  // namespace

std::unique_ptr<Transfers> make_transfers(const MediaFetchSettings& settings) {
  return std::make_unique<WinHttpTransfers>(settings);
}

}  // namespace indir
