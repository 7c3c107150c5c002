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

struct Slot;

/// What a WinHTTP callback saw, for the driver's thread.
struct Event {
  Slot* slot = nullptr;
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
/// and reused from range to range. Its request handle lives as long as the transfer; the slot is
/// lent again only once WinHTTP said HANDLE_CLOSING for it, its last word on a handle, so that
/// no callback and no read of the old request can reach the new one or its buffer.
struct Slot {
  std::shared_ptr<EventQueue> queue;  // shared: a slot WinHTTP never let go of outlives us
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
  auto* slot = reinterpret_cast<Slot*>(context);
  if (!slot) return;  // the connect handle, or a request before it is a slot's
  Event event{slot, request, status, length};
  if (status == WINHTTP_CALLBACK_STATUS_REQUEST_ERROR) {
    const auto* result = static_cast<const WINHTTP_ASYNC_RESULT*>(info);
    event.error = result->dwError;
    event.api = result->dwResult;
  } else if (status == WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE) {
    event.length = *static_cast<const DWORD*>(info);
  }
  slot->queue->push(event);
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
      slots_.push_back(std::make_unique<Slot>());
      slots_.back()->queue = queue_;
    }
  }

  ~WinHttpTransfers() override { close_all(); }

  WinHttpTransfers(const WinHttpTransfers&) = delete;
  WinHttpTransfers& operator=(const WinHttpTransfers&) = delete;

 private:
  int connections() const override { return static_cast<int>(slots_.size()); }

  bool is_free(int c) const override { return slot(c).idle(); }

  const LentTransfer* running(int c) const override {
    return slot(c).running ? &slot(c).lent : nullptr;
  }

  /// Handles the events that came, for no longer than kDrainSlice.
  void exchange() override {
    const auto until = std::chrono::steady_clock::now() + kDrainSlice;
    while (const auto event = queue_->pop({})) {
      handle(*event);
      if (std::chrono::steady_clock::now() >= until) return;
    }
  }

  /// Handles the first event to come within `wait`. A slot still closing comes free at its
  /// HANDLE_CLOSING, an event like the others.
  void wait(std::chrono::milliseconds wait) override {
    if (const auto event = queue_->pop(wait)) handle(*event);
  }

  void end(int c, const TransferFailure& failure) override { end(slot(c), failure); }

  /// Closes the transfers of a failed run without a word to their runs, which are gone.
  void drop_running() noexcept override {
    for (const auto& slot : slots_) {
      if (!slot->running) continue;
      slot->running = false;
      close(*slot);
    }
  }

  void start(int c, const LentTransfer& lent) override { start(slot(c), lent); }

  /// Sends the request; a failure to even start it ends the transfer at once.
  void start(Slot& slot, const LentTransfer& lent) {
    slot.lent = lent;
    slot.status = {};
    slot.running = true;
    const TransferRequest& request = lent.request;
    Target target;
    try {
      target = crack(request.url);
    } catch (const NetworkError& e) {
      return end(slot, TransferFailure{e.what(), true});
    }
    if (connect_to(slot, target)) open(slot, target.path);
    if (!slot.request || !send(slot, request)) fail(slot, GetLastError(), true);
  }

  /// Keeps the slot's connect handle while its ranges come from the same server.
  bool connect_to(Slot& slot, const Target& target) const {
    if (slot.connect && slot.host == target.host && slot.port == target.port) return true;
    slot.connect.reset(WinHttpConnect(session_.get(), target.host.c_str(), target.port, 0));
    slot.host = slot.connect ? target.host : std::wstring();
    slot.port = target.port;
    return slot.connect != nullptr;
  }

  /// Opens the request, which tells WinHTTP's callbacks its slot from then on.
  void open(Slot& slot, const std::wstring& path) const {
    // The address goes out as the core gave it, escapes and all.
    HINTERNET request = WinHttpOpenRequest(
        slot.connect.get(), L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
        WINHTTP_DEFAULT_ACCEPT_TYPES,
        WINHTTP_FLAG_SECURE | WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY);
    if (!request) return;
    DWORD_PTR context = reinterpret_cast<DWORD_PTR>(&slot);
    if (!WinHttpSetOption(request, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context)) {
      WinHttpCloseHandle(request);  // its callbacks carry no context: nothing waits for them
      return;
    }
    slot.request = request;
    if (roots_) TrustedRoots::allow_unknown_ca(request);
  }

  bool send(Slot& slot, const TransferRequest& request) {
    const std::wstring headers =
        to_wide("Range: bytes=" + std::to_string(request.range.start) + "-" +
                std::to_string(request.range.end - 1) + "\r\nUser-Agent: " + request.user_agent +
                "\r\nAccept-Encoding: identity\r\n");
    const auto context = reinterpret_cast<DWORD_PTR>(&slot);
    return WinHttpAddRequestHeaders(slot.request, headers.c_str(), DWORD(-1),
                                    WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE) &&
           WinHttpSendRequest(slot.request, WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                              WINHTTP_NO_REQUEST_DATA, 0, 0, context);
  }

  void handle(const Event& event) {
    Slot& slot = *event.slot;
    if (event.request != slot.request) return;  // not the slot's request: nothing to do with it
    if (event.status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) return released(slot);
    if (!slot.running) return;
    switch (event.status) {
      case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
        return sent(slot);
      case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
        return headers_arrived(slot);
      case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
        return read(slot, event.length);
      case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
        return body_arrived(slot, event.length);
      case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
        return fail(slot, event.error, event.api == API_SEND_REQUEST);
    }
  }

  /// The request is out: the certificate is checked before any of the answer is read.
  void sent(Slot& slot) {
    if (roots_ && !roots_->trusted(slot.request, slot.host)) {
      const std::string text =
          transfer_failure_text(FailureKind::kUntrustedCertificate, slot.lent.request.url);
      return end(slot, TransferFailure{text, true});
    }
    if (!WinHttpReceiveResponse(slot.request, nullptr)) fail(slot, GetLastError(), false);
  }

  void headers_arrived(Slot& slot) {
    slot.status = {answer_status(slot.request), std::nullopt};
    slot.lent.run->on_status_line(slot.lent.slot);
    for (const auto& [name, value] : answer_headers(slot.request)) {
      if (name == "content-length") slot.status.length = parse_count(value);
      slot.lent.run->on_header(slot.lent.slot, name, value);
    }
    read_next(slot);
  }

  void body_arrived(Slot& slot, DWORD size) {
    if (size == 0) return end(slot, std::nullopt);
    if (!slot.lent.run->on_body(slot.lent.slot, slot.status, slot.buffer.data(), size)) {
      return end(slot, std::nullopt);  // the run has judged the answer already
    }
    read_next(slot);
  }

  /// Asks for what has arrived. A read of a whole buffer would wait until it is full, and the
  /// bytes before a stall would be lost with the transfer.
  void read_next(Slot& slot) {
    if (!WinHttpQueryDataAvailable(slot.request, nullptr)) fail(slot, GetLastError(), false);
  }

  void read(Slot& slot, DWORD waiting) {
    if (waiting == 0) return end(slot, std::nullopt);
    const DWORD size = std::min(waiting, kBufferSize);
    if (!WinHttpReadData(slot.request, slot.buffer.data(), size, nullptr)) {
      fail(slot, GetLastError(), false);
    }
  }

  void fail(Slot& slot, DWORD code, bool connecting) {
    const FailureKind kind = winhttp_failure_kind(code, connecting);
    end(slot, TransferFailure{winhttp_failure_text(code, slot.lent.request.url, connecting,
                                                   kHttpConnectSeconds, settings_.stall_seconds),
                              failure_scope(kind) == FailureScope::kLasting,
                              failure_scope(kind) == FailureScope::kNoAnswer});
  }

  /// Closes the transfer's request and reports its end to its run.
  void end(Slot& slot, const std::optional<TransferFailure>& failure) {
    slot.running = false;
    close(slot);
    slot.lent.run->on_end(slot.lent.slot, slot.status, failure);
  }

  /// Closes the request; the slot is free again when WinHTTP says it let go of it.
  static void close(Slot& slot) {
    if (!slot.request || slot.closing) return;  // no handle: no callback will come
    slot.closing = true;
    WinHttpCloseHandle(slot.request);
  }

  static void released(Slot& slot) {
    slot.request = nullptr;
    slot.closing = false;
  }

  /// Closes every transfer and waits for WinHTTP to let go of them, so that no callback finds
  /// freed memory. Should it never say so, those slots are left to the process.
  void close_all() noexcept {
    drop_running();
    const auto closing = [&] {
      return std::any_of(slots_.begin(), slots_.end(),
                         [](const auto& slot) { return slot->closing; });
    };
    const auto deadline = std::chrono::steady_clock::now() + kCloseWait;
    while (closing() && std::chrono::steady_clock::now() < deadline) {
      if (auto event = queue_->pop(kIdlePoll)) handle(*event);
    }
    for (auto& slot : slots_) {
      if (slot->closing) static_cast<void>(slot.release());
    }
  }

  const Slot& slot(int c) const { return *slots_[static_cast<std::size_t>(c)]; }
  Slot& slot(int c) { return *slots_[static_cast<std::size_t>(c)]; }

  const MediaFetchSettings& settings_;
  Internet session_;
  std::unique_ptr<TrustedRoots> roots_;  // null: the system's certificates
  std::shared_ptr<EventQueue> queue_ = std::make_shared<EventQueue>();
  std::vector<std::unique_ptr<Slot>> slots_;  // fetch_connections(), created with the session
};

}  // namespace

std::unique_ptr<Transfers> make_transfers(const MediaFetchSettings& settings) {
  return std::make_unique<WinHttpTransfers>(settings);
}

}  // namespace indir
