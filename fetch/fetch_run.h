#pragma once

// One stream of a fetch, apart from the transport: the engine's core. It owns the part file (or,
// while the size is learned, only the first byte's request), the piece schedule and the location
// state, hands out "fetch range R from address U" requests and takes
// what was seen in return (header lines, body bytes, the end of a transfer), each by the slot
// the transfer goes by. FetchGroup (fetch_group.h) lends a driver's connections to the runs of
// the streams fetched together; a driver only moves bytes (libcurl's is in media_fetch_curl.cpp,
// and another transport needs nothing more). Calls come from one thread. Every call may block on
// the disk; those that throw end the fetch (NetworkError, SiteError, StorageError with Turkish
// text, or what the source's renew() throws).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fetch/byte_ranges.h"
#include "fetch/fetch_environment.h"
#include "fetch/location_state.h"
#include "fetch/media_fetch.h"
#include "fetch/part_file.h"
#include "fetch/piece_schedule.h"
#include "fetch/range_answer.h"
#include "net/retry.h"

namespace indir {

/// A transfer the core wants made: GET `url` with "Range: bytes=START-LAST" for `range`, sending
/// `user_agent`, no automatic redirects and no content decoding.
struct TransferRequest {
  std::string url;
  ByteRange range;
  std::string user_agent;
};

/// How a transport failed a transfer: its Turkish description, whether another attempt cannot
/// mend it (a malformed address, an untrusted certificate, ...), and whether nothing answered at
/// all (no name, no connection, no handshake in time).
struct TransferFailure {
  std::string text;
  bool permanent = false;
  bool no_answer = false;
};

/// The number of parallel transfers `settings` asks for, within what the engine allows (1 to 4).
int fetch_connections(const MediaFetchSettings& settings);

/// The longest a driver waits for network events before asking for work again.
inline constexpr std::chrono::milliseconds kIdlePoll{250};

/// The engine's core for one stream.
class FetchRun {
 public:
  /// For a stream of `total` bytes: opens the part file of `path` and plans the missing pieces.
  /// Without `total` the run only learns the stream's size, from its first byte (total()), and
  /// writes nothing. Throws StorageError.
  FetchRun(const MediaFetchSettings& settings, FetchEnvironment environment,
           std::filesystem::path path, std::optional<std::uint64_t> total, LocationState locations);

  /// Once done(): makes the part file durable, gives it the run's path, and only then removes
  /// its record. Throws NetworkError when bytes are missing, StorageError when the disk fails
  /// (the record then stays).
  void finish();

  /// After a failure: records what arrived, for the next run. Never throws.
  void keep() noexcept;

  /// After the stream was withdrawn: removes the part file and its record. Never throws.
  void discard() noexcept;

  /// The stream's size: the one given, or once done() the one its first byte's answer stated.
  std::uint64_t total() const { return total_; }

  /// The transfer slot `slot` should start now, if any: a redirect to follow or the next ready
  /// piece (the location renewed first when it has expired). Throws SiteError.
  std::optional<TransferRequest> next_transfer(int slot);

  /// A status line arrived on `slot`: a new answer starts and the earlier headers are void.
  void on_status_line(int slot);

  /// A header of the answer arrived on `slot`; `name` in lower case.
  void on_header(int slot, std::string_view name, std::string_view value);

  /// Body bytes of the answer on `slot`, whose status line said `status`. Returns false when the
  /// transfer must stop (the driver then ends it and calls on_end()). Throws StorageError.
  bool on_body(int slot, const AnswerStatus& status, const char* data, std::size_t size);

  /// The transfer on `slot` ended, with `failure` when the transport failed it: decides what
  /// comes next for its piece. Throws when the fetch must stop.
  void on_end(int slot, const AnswerStatus& status, const std::optional<TransferFailure>& failure);

  /// Why the transfer running on `slot` counts as stalled (it brought fewer than the settings'
  /// stall bytes in their stall time), if it does; the driver then ends it and reports the
  /// failure to on_end().
  std::optional<TransferFailure> stall(int slot) const;

  /// The number of transfers the driver runs for this stream now.
  int in_flight() const;

  /// Records progress when due and takes a fresh address once it has come; throws NetworkError
  /// when nothing arrived for too long while pieces were still to come (the wait for a fresh
  /// address not counted), what the fresh address's giver threw, and Interrupted when the user
  /// asked to stop.
  void tick();

  /// True when every piece is fetched and no transfer runs.
  bool done() const;

  /// How long the driver may wait for network events before calling next_transfer() again.
  std::chrono::milliseconds wait() const;

 private:
  /// One slot's transfer: a piece, where it is asked from and what its answer says.
  struct Transfer {
    bool busy = false;       // holds a piece
    bool running = false;    // the driver runs it; busy but not running: a redirect to start
    Piece piece;             // range.start is where the current request started
    std::uint64_t next = 0;  // the next byte to arrive
    std::string url;         // the location's address or where it redirected to
    int redirects = 0;
    unsigned generation = 0;         // of the location the request was made with
    SteadyTime window_start;         // of the bytes counted towards the stall rate
    std::uint64_t window_bytes = 0;  // arrived since window_start
    AnswerHeaders headers;
    std::optional<AnswerCheck> check;  // judged at the first body byte or at the end
    std::size_t discarded = 0;
  };

  TransferRequest start(Transfer& transfer);
  AnswerCheck check(const Transfer& transfer, const AnswerStatus& status);
  std::uint64_t held() const { return part_ ? part_->held() : 0; }
  void conclude_status(Transfer& transfer, long status,
                       const std::optional<TransferFailure>& failure);
  void refused(Transfer& transfer);
  void retry(Transfer& transfer, const std::string& reason, Trouble trouble,
             std::optional<std::chrono::seconds> told);
  void after_forbidden(Transfer& transfer);
  void complete(Transfer& transfer);

  MediaFetchSettings settings_;
  FetchEnvironment environment_;
  std::filesystem::path path_;
  std::uint64_t total_;
  bool probing_;                  // learning the size: nothing is written
  std::optional<PartFile> part_;  // none while probing
  std::uint64_t learned_total_ = 0;
  PieceSchedule schedule_;
  LocationState locations_;
  std::vector<Transfer> transfers_;
};

}  // namespace indir
