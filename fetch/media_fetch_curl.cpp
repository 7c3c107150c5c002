#include "fetch/media_fetch_curl.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <deque>
#include <exception>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "base/errors.h"
#include "base/text.h"
#include "base/url.h"
#include "fetch/range_plan.h"
#include "os/curl/curl_common.h"
#include "os/file_io.h"

namespace indir {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::uint64_t kMaxRangeSize = 10 << 20;
constexpr int kMaxConnections = 4;
constexpr int kMaxRedirects = 5;
// A fresh address that brings no byte either means the site refuses us for good.
constexpr int kMaxRelocations = 3;
constexpr milliseconds kBackoffCap = std::chrono::seconds(16);
// A piece that fails this often in a row without keeping a byte is given up on.
constexpr int kMaxPieceFailures = 12;
// Recording progress bounds what a crash costs. Where records are bound to the machine's start
// they cost next to nothing; elsewhere each waits for the disk.
constexpr milliseconds kCheckpointEvery{500};
constexpr std::uint64_t kCheckpointBytes = 16 << 20;
constexpr milliseconds kIdlePoll{250};
constexpr std::size_t kErrorBodyCap = 64 * 1024;
constexpr long kBufferSize = 256 * 1024;
constexpr std::uintmax_t kRecordSizeCap = 1 << 20;

/// What to do with the body of the answer at hand.
enum class Verdict { kUnknown, kWrite, kDiscard, kRefuse };

/// A part of the stream still to fetch.
struct Piece {
  ByteRange range;
  int failures = 0;  // consecutive failed attempts without a byte
  Clock::time_point not_before;
};

class Session;

/// One connection's transfer: an easy handle reused for piece after piece.
struct Slot {
  Session* session = nullptr;
  CURL* easy = nullptr;
  bool busy = false;
  Piece piece;             // range.start is where the current request started
  std::uint64_t next = 0;  // the next byte to arrive
  std::string url;         // the location's address or where it redirected to
  int redirects = 0;
  unsigned generation = 0;  // of the location the request was made with
  Clock::time_point last_activity;
  // The current answer:
  Verdict verdict = Verdict::kUnknown;
  std::string refusal;
  std::string content_range;
  std::string retry_after;
  std::string location;
  std::string content_encoding;
  std::size_t discarded = 0;
  std::exception_ptr failure;  // thrown while writing; must not cross the C callback
  char error_text[CURL_ERROR_SIZE] = {};

  void reset_answer() {
    verdict = Verdict::kUnknown;
    refusal.clear();
    content_range.clear();
    retry_after.clear();
    location.clear();
    content_encoding.clear();
    discarded = 0;
    failure = nullptr;
    error_text[0] = '\0';
  }
};

/// "2 dakikadır" or "90 saniyedir".
std::string duration_text(milliseconds duration) {
  const auto seconds = (duration.count() + 999) / 1000;
  if (seconds >= 60 && seconds % 60 == 0) return std::to_string(seconds / 60) + " dakikadır";
  return std::to_string(seconds) + " saniyedir";
}

/// Failures that another attempt cannot mend.
bool is_permanent(CURLcode code) {
  switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_OUT_OF_MEMORY:
      return true;
    default:
      return false;
  }
}

/// The wall clock in unix seconds, as the site's expire= counts.
std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

/// The record's ranges when it can be trusted: well formed, for this size, and the part file
/// long enough to hold them.
std::optional<IntervalSet> read_record(const fs::path& record, const fs::path& part,
                                       std::uint64_t total, std::string_view boot) {
  std::error_code error;
  const auto record_size = fs::file_size(record, error);
  if (error || record_size > kRecordSizeCap) return std::nullopt;
  std::ifstream in(record, std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  auto done = parse_record(text, total, boot);
  const auto part_size = fs::file_size(part, error);
  if (!done || error || part_size < done->end()) return std::nullopt;
  return done;
}

std::size_t on_header(char* data, std::size_t, std::size_t size, void* user) {
  auto& slot = *static_cast<Slot*>(user);
  slot.last_activity = Clock::now();
  const std::string_view line(data, size);
  // A status line starts a new answer; only the last one's headers describe the body.
  if (line.starts_with("HTTP/")) {
    slot.content_range.clear();
    slot.retry_after.clear();
    slot.location.clear();
    slot.content_encoding.clear();
    return size;
  }
  const auto header = parse_header_line(line);
  if (!header) return size;
  const auto& [name, value] = *header;
  if (name == "content-range") slot.content_range = value;
  if (name == "retry-after") slot.retry_after = value;
  if (name == "location") slot.location = value;
  if (name == "content-encoding") slot.content_encoding = ascii_lower(value);
  return size;
}

std::size_t on_body(char* data, std::size_t, std::size_t size, void* user);

/// One call of fetch(): the plan, the transfers and the record.
class Session {
 public:
  Session(const MediaFetchSettings& settings,
          const std::function<bool(std::string_view)>& redirect_allowed, const fs::path& part,
          std::uint64_t total, MediaLocation location,
          const std::function<MediaLocation()>& relocate)
      : settings_(settings),
        redirect_allowed_(redirect_allowed),
        relocate_(relocate),
        part_(part),
        record_(fs::path(part) += ".ranges"),
        boot_(boot_identity()),
        total_(total),
        location_(std::move(location)),
        random_(std::random_device()()) {
    init_curl_once();
    multi_ = curl_multi_init();
    if (!multi_) throw NetworkError("ağ bağlantısı hazırlanamadı");
    curl_multi_setopt(multi_, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
    slots_.resize(static_cast<std::size_t>(std::clamp(settings_.connections, 1, kMaxConnections)));
    try {
      for (Slot& slot : slots_) prepare(slot);
    } catch (...) {
      release();  // no destructor runs for a constructor that throws
      throw;
    }
  }

  ~Session() { release(); }

  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  void release() noexcept {
    for (Slot& slot : slots_) {
      if (slot.busy) curl_multi_remove_handle(multi_, slot.easy);
      curl_easy_cleanup(slot.easy);  // null for slots never prepared: a no-op
    }
    curl_multi_cleanup(multi_);
  }

  void run() {
    try {
      plan();
      transfer_all();
      finish();
    } catch (...) {
      keep_progress();
      throw;
    }
  }

  /// Routes a piece of the answer's body; false stops the transfer.
  bool take(Slot& slot, const char* data, std::size_t size) {
    if (slot.verdict == Verdict::kUnknown) slot.verdict = judge(slot);
    if (slot.verdict == Verdict::kDiscard) {
      slot.discarded += size;
      return slot.discarded <= kErrorBodyCap;
    }
    if (slot.verdict == Verdict::kRefuse) return false;
    if (size > slot.piece.range.end - slot.next) {
      slot.verdict = Verdict::kRefuse;
      slot.refusal = "sunucu istenenden uzun bir parça gönderdi";
      return false;
    }
    file_->write_at(slot.next, data, size);
    written_.add(slot.next, slot.next + size);
    slot.next += size;
    unrecorded_ += size;
    last_progress_ = slot.last_activity = Clock::now();
    relocations_ = 0;
    return true;
  }

 private:
  void prepare(Slot& slot) {
    slot.session = this;
    slot.easy = curl_easy_init();
    if (!slot.easy) throw NetworkError("ağ bağlantısı hazırlanamadı");
    bool ok = set_common_options(slot.easy, settings_.ca_file, settings_.stall_seconds);
    const auto set = [&](CURLoption option, auto value) {
      ok = ok && curl_easy_setopt(slot.easy, option, value) == CURLE_OK;
    };
    set(CURLOPT_ACCEPT_ENCODING, "identity");
    set(CURLOPT_HTTP_CONTENT_DECODING, 0L);  // a body is written as it came, or refused
    set(CURLOPT_BUFFERSIZE, kBufferSize);
    set(CURLOPT_ERRORBUFFER, slot.error_text);
    set(CURLOPT_PRIVATE, &slot);
    set(CURLOPT_HEADERFUNCTION, &on_header);
    set(CURLOPT_HEADERDATA, &slot);
    set(CURLOPT_WRITEFUNCTION, &on_body);
    set(CURLOPT_WRITEDATA, &slot);
    if (!ok) throw NetworkError("ağ isteği hazırlanamadı");
  }

  /// Reads the record and queues what is missing; a record that cannot be trusted goes first.
  void plan() {
    const auto done = read_record(record_, part_, total_, boot_);
    if (!done) {
      std::error_code ignored;
      fs::remove(record_, ignored);
    }
    written_ = done.value_or(IntervalSet());  // set first: a failure below keeps this record
    file_ = open_random_access(part_, !done);
    file_->resize(total_);  // a longer file may be left from an earlier, larger attempt
    const auto gaps = written_.missing(total_);
    std::uint64_t missing = 0;
    for (const ByteRange& gap : gaps) missing += gap.end - gap.start;
    const std::uint64_t size =
        even_piece_size(missing, std::clamp<std::uint64_t>(settings_.range_size, 1, kMaxRangeSize),
                        std::clamp(settings_.connections, 1, kMaxConnections));
    for (const ByteRange& range : split_ranges(gaps, size)) {
      queue_.push_back({range, 0, {}});
    }
  }

  void transfer_all() {
    last_progress_ = last_checkpoint_ = Clock::now();
    while (!queue_.empty() || busy_slots() > 0) {
      start_waiting_pieces();
      int running = 0;
      if (curl_multi_perform(multi_, &running) != CURLM_OK) {
        throw NetworkError("ağ aktarımı yürütülemedi");
      }
      conclude_finished();
      drop_stalled();
      check_give_up();
      const auto now = Clock::now();
      if (unrecorded_ > 0 &&
          (now - last_checkpoint_ >= kCheckpointEvery || unrecorded_ >= kCheckpointBytes)) {
        checkpoint();
      }
      if (queue_.empty() && busy_slots() == 0) break;
      curl_multi_poll(multi_, nullptr, 0, wait_ms(), nullptr);
    }
  }

  void finish() {
    if (!written_.missing(total_).empty()) throw NetworkError("indirme eksik kaldı");
    file_->sync();
    file_.reset();
    // The file is whole: a leftover record could only mislead a later run.
    std::error_code ignored;
    fs::remove(record_, ignored);
    fs::remove(fs::path(record_) += ".tmp", ignored);
  }

  /// Saves what arrived before a failure, so the next run need not fetch it again.
  void keep_progress() noexcept {
    if (!file_) return;
    try {
      checkpoint();
    } catch (...) {
      // The failure being reported matters more; the older record stays valid.
    }
  }

  /// Records what the part file holds; the record never claims bytes that could be gone. Bytes
  /// written but not synced survive the program's death and are lost only with a restart of the
  /// machine, which the record's boot id shows. Without a boot id, sync first.
  void checkpoint() {
    if (boot_.empty()) {
      file_->sync();
      replace_file_durably(record_, format_record(total_, written_, ""));
    } else {
      replace_file(record_, format_record(total_, written_, boot_));
    }
    unrecorded_ = 0;
    last_checkpoint_ = Clock::now();
  }

  std::size_t busy_slots() const {
    return static_cast<std::size_t>(
        std::count_if(slots_.begin(), slots_.end(), [](const Slot& s) { return s.busy; }));
  }

  void start_waiting_pieces() {
    for (Slot& slot : slots_) {
      if (slot.busy) continue;
      const auto now = Clock::now();
      const auto ready = std::find_if(queue_.begin(), queue_.end(),
                                      [&](const Piece& p) { return p.not_before <= now; });
      if (ready == queue_.end()) return;
      const Piece piece = *ready;
      queue_.erase(ready);
      renew_if_expired();
      start(slot, piece, location_.url, 0);
    }
  }

  /// Asks for a fresh location before using one whose expire= has passed. When even the fresh
  /// one looks expired our clock is wrong, and from then on only the server's 403 counts.
  void renew_if_expired() {
    if (!trust_expiry_ || !url_has_expired(location_.url, unix_now())) return;
    relocate("adresin kullanım süresi dolmuş");
    trust_expiry_ = !url_has_expired(location_.url, unix_now());
  }

  void start(Slot& slot, const Piece& piece, const std::string& url, int redirects) {
    slot.busy = true;
    slot.piece = piece;
    slot.next = piece.range.start;
    slot.url = url;
    slot.redirects = redirects;
    slot.generation = generation_;
    slot.last_activity = Clock::now();
    slot.reset_answer();
    const std::string range =
        std::to_string(piece.range.start) + "-" + std::to_string(piece.range.end - 1);
    bool ok = curl_easy_setopt(slot.easy, CURLOPT_URL, url.c_str()) == CURLE_OK;
    ok = ok && curl_easy_setopt(slot.easy, CURLOPT_RANGE, range.c_str()) == CURLE_OK;
    ok = ok &&
         curl_easy_setopt(slot.easy, CURLOPT_USERAGENT, location_.user_agent.c_str()) == CURLE_OK;
    ok = ok && curl_multi_add_handle(multi_, slot.easy) == CURLM_OK;
    if (!ok) {
      slot.busy = false;
      throw NetworkError("ağ isteği hazırlanamadı");
    }
  }

  /// Whether the answer's body may be written: it must be exactly the range asked for.
  Verdict judge(Slot& slot) {
    long status = 0;
    curl_easy_getinfo(slot.easy, CURLINFO_RESPONSE_CODE, &status);
    if (status == 200) return refuse(slot, "sunucu istenen aralığı değil bütün dosyayı gönderdi");
    if (status < 200 || status >= 300) return Verdict::kDiscard;
    if (status != 206)
      return refuse(slot, "sunucu aralık yerine HTTP " + std::to_string(status) + " yanıtı verdi");
    // Offsets count the stream's own bytes: an encoded body would land in the wrong places.
    if (!slot.content_encoding.empty() && slot.content_encoding != "identity") {
      return refuse(slot, "sunucu parçayı " + slot.content_encoding + " ile sıkıştırarak gönderdi");
    }
    const ByteRange& asked = slot.piece.range;
    const ContentRange expected{asked.start, asked.end - 1, total_};
    if (parse_content_range(slot.content_range) != expected) {
      return refuse(slot,
                    "sunucunun bildirdiği aralık (" + slot.content_range + ") istenenle uyuşmuyor");
    }
    curl_off_t length = -1;
    curl_easy_getinfo(slot.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (length >= 0 && static_cast<std::uint64_t>(length) != asked.size()) {
      return refuse(slot, "sunucunun bildirdiği parça uzunluğu (" + std::to_string(length) +
                              " bayt) istenenle uyuşmuyor");
    }
    return Verdict::kWrite;
  }

  static Verdict refuse(Slot& slot, std::string reason) {
    slot.refusal = std::move(reason);
    return Verdict::kRefuse;
  }

  void conclude_finished() {
    std::vector<std::pair<Slot*, CURLcode>> finished;
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      Slot* slot = nullptr;
      curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &slot);
      finished.emplace_back(slot, message->data.result);
    }
    for (auto [slot, code] : finished) {
      curl_multi_remove_handle(multi_, slot->easy);
      slot->busy = false;
      conclude(*slot, code);
    }
  }

  void conclude(Slot& slot, CURLcode code) {
    if (slot.failure) std::rethrow_exception(slot.failure);
    long status = 0;
    curl_easy_getinfo(slot.easy, CURLINFO_RESPONSE_CODE, &status);
    if (slot.verdict == Verdict::kUnknown && code == CURLE_OK && status >= 200 && status < 300) {
      slot.verdict = judge(slot);  // an answer without a body still has to be the right one
    }
    if (slot.verdict == Verdict::kRefuse) {
      // Nothing of a refused answer is trusted, even what fitted the range.
      written_.remove(slot.piece.range.start, slot.next);
      slot.next = slot.piece.range.start;
      return retry(slot, host_for_messages(slot.url) + ": " + slot.refusal, std::nullopt);
    }
    if (status >= 300 && status < 400) return follow_redirect(slot);
    if (status == 403) return after_forbidden(slot);
    const std::string refused =
        host_for_messages(slot.url) + " parçayı vermedi (HTTP " + std::to_string(status) + ")";
    if (status == 408 || status == 429 || status >= 500) {
      return retry(slot, refused, parse_retry_after(slot.retry_after));
    }
    if (status >= 400) throw SiteError("video sunucusu " + refused);
    if (code != CURLE_OK) {
      if (is_permanent(code)) throw NetworkError(describe(slot, code));
      return retry(slot, describe(slot, code), std::nullopt);
    }
    if (slot.next < slot.piece.range.end) {
      return retry(slot, host_for_messages(slot.url) + ": parça eksik geldi", std::nullopt);
    }
    file_->start_writeback(slot.piece.range.start, slot.piece.range.end - slot.piece.range.start);
  }

  /// Ends transfers that brought nothing for the stall time. libcurl's own speed check averages
  /// over seconds of history, so a transfer that stops after a burst would linger much longer.
  void drop_stalled() {
    const auto now = Clock::now();
    const auto stall = std::chrono::seconds(settings_.stall_seconds);
    for (Slot& slot : slots_) {
      if (!slot.busy || now - slot.last_activity < stall) continue;
      curl_multi_remove_handle(multi_, slot.easy);
      slot.busy = false;
      conclude(slot, CURLE_OPERATION_TIMEDOUT);
    }
  }

  /// Queues the rest of the slot's piece again after a pause.
  void retry(Slot& slot, const std::string& reason, std::optional<std::chrono::seconds> told) {
    last_error_ = reason;
    const bool moved = slot.next > slot.piece.range.start;
    const int failures = moved ? 1 : slot.piece.failures + 1;
    // Bytes that were refused again and again are no progress, whatever the clock says.
    if (failures > kMaxPieceFailures) {
      throw NetworkError("video sunucusu aynı parçayı " + std::to_string(kMaxPieceFailures) +
                         " kez düzgün vermedi (son hata: " + reason + ")");
    }
    const milliseconds backoff =
        backoff_delay(failures, settings_.backoff_base, kBackoffCap, unit_random_(random_));
    const milliseconds pause =
        told ? std::max(std::min<milliseconds>(*told, kBackoffCap), backoff) : backoff;
    queue_.push_front({{slot.next, slot.piece.range.end}, failures, Clock::now() + pause});
  }

  void follow_redirect(Slot& slot) {
    if (slot.redirects >= kMaxRedirects) {
      throw SiteError("video sunucusu " + std::to_string(kMaxRedirects) +
                      " kereden fazla yönlendirdi");
    }
    if (slot.location.empty()) throw SiteError("video sunucusu geçersiz bir adrese yönlendirdi");
    const std::string url = resolve_location(slot.url, slot.location);
    if (!is_https_address(url)) {
      throw SiteError("video sunucusu güvenli olmayan bir adrese yönlendirdi (" + url + ")");
    }
    if (!redirect_allowed_ || !redirect_allowed_(url)) {
      throw SiteError("video sunucusu izin verilmeyen bir adrese yönlendirdi (" +
                      host_for_messages(url) + ")");
    }
    start(slot, slot.piece, url, slot.redirects + 1);
  }

  /// A 403 means the address is spent: one fresh location serves every transfer.
  void after_forbidden(Slot& slot) {
    last_error_ = host_for_messages(slot.url) + " erişimi reddetti (HTTP 403)";
    if (slot.generation == generation_) relocate(last_error_);
    queue_.push_front({{slot.next, slot.piece.range.end}, slot.piece.failures, Clock::now()});
  }

  void relocate(const std::string& reason) {
    if (!relocate_ || relocations_ >= kMaxRelocations) {
      throw SiteError("video sunucusu parçaları vermiyor; yeni adresler de işe yaramadı (" +
                      reason + ")");
    }
    ++relocations_;
    location_ = relocate_();
    ++generation_;
  }

  void check_give_up() const {
    if (Clock::now() - last_progress_ <= settings_.give_up) return;
    std::string text =
        "video sunucusu " + duration_text(settings_.give_up) + " hiçbir parça vermedi";
    if (!last_error_.empty()) text += " (son hata: " + last_error_ + ")";
    throw NetworkError(text);
  }

  std::string describe(const Slot& slot, CURLcode code) const {
    std::string text = curl_failure_text(code, slot.url);
    if (code == CURLE_OPERATION_TIMEDOUT) {
      curl_off_t secure_since = 0;
      curl_easy_getinfo(slot.easy, CURLINFO_APPCONNECT_TIME_T, &secure_since);
      text = secure_since == 0 ? host_for_messages(slot.url) + " sunucusuna " +
                                     std::to_string(kCurlConnectSeconds) + " saniyede bağlanılamadı"
                               : host_for_messages(slot.url) + " ile bağlantı " +
                                     std::to_string(settings_.stall_seconds) +
                                     " saniyedir bir bayt bile getirmedi";
    }
    const char* detail = slot.error_text[0] ? slot.error_text : curl_easy_strerror(code);
    return text + " (" + detail + ")";
  }

  /// How long curl may sleep: until the next piece may start, the next checkpoint or give-up.
  int wait_ms() const {
    auto wait = kIdlePoll;
    if (busy_slots() < slots_.size()) {
      const auto now = Clock::now();
      for (const Piece& piece : queue_) {
        wait = std::min(wait, std::chrono::duration_cast<milliseconds>(piece.not_before - now));
      }
    }
    return static_cast<int>(std::max<milliseconds::rep>(wait.count(), 0));
  }

  const MediaFetchSettings& settings_;
  const std::function<bool(std::string_view)>& redirect_allowed_;
  const std::function<MediaLocation()>& relocate_;
  fs::path part_;
  fs::path record_;
  std::string boot_;  // the machine's start; "" where unknown, and records then wait for syncs
  std::uint64_t total_;
  MediaLocation location_;
  unsigned generation_ = 0;
  int relocations_ = 0;  // since the last byte arrived
  bool trust_expiry_ = true;

  CURLM* multi_ = nullptr;
  std::vector<Slot> slots_;
  std::deque<Piece> queue_;
  std::unique_ptr<RandomAccessFile> file_;
  IntervalSet written_;           // on disk, synced or not
  std::uint64_t unrecorded_ = 0;  // bytes written since the last checkpoint
  Clock::time_point last_progress_;
  Clock::time_point last_checkpoint_;
  std::string last_error_;
  std::mt19937 random_;
  std::uniform_real_distribution<double> unit_random_{0.0, 1.0};
};

std::size_t on_body(char* data, std::size_t, std::size_t size, void* user) {
  auto& slot = *static_cast<Slot*>(user);
  try {
    return slot.session->take(slot, data, size) ? size : 0;
  } catch (...) {
    slot.failure = std::current_exception();
    return 0;
  }
}

class CurlMediaFetcher : public MediaFetcher {
 public:
  CurlMediaFetcher(MediaFetchSettings settings,
                   std::function<bool(std::string_view)> redirect_allowed)
      : settings_(std::move(settings)), redirect_allowed_(std::move(redirect_allowed)) {}

  void fetch(const fs::path& part_path, std::uint64_t total, MediaLocation location,
             const std::function<MediaLocation()>& relocate) override {
    Session session(settings_, redirect_allowed_, part_path, total, std::move(location), relocate);
    session.run();
  }

 private:
  MediaFetchSettings settings_;
  std::function<bool(std::string_view)> redirect_allowed_;
};

}  // namespace

std::unique_ptr<MediaFetcher> make_media_fetcher(
    std::function<bool(std::string_view url)> redirect_allowed) {
  return std::make_unique<CurlMediaFetcher>(MediaFetchSettings(), std::move(redirect_allowed));
}

std::unique_ptr<MediaFetcher> make_media_fetcher_for_tests(
    const MediaFetchSettings& settings,
    std::function<bool(std::string_view url)> redirect_allowed) {
  return std::make_unique<CurlMediaFetcher>(settings, std::move(redirect_allowed));
}

}  // namespace indir
