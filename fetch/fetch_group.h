#pragma once

// Several streams fetched at once over one set of connections: the scheduler of
// MediaFetcher::fetch_all(), and of fetch() as a group of one. Each job has its own FetchRun (part
// file, record, piece schedule, location). The drivers' loop (Transfers::run() below) runs at
// most slots() transfers; for a free connection it asks next_transfer(), which lends it to the run
// with the fewest transfers in flight that has work ready, so that every stream keeps moving, and
// the driver then reports what it sees about that transfer to the run it was lent to, by the
// run's slot. It loops until done(). Calls come from one thread, may block on the disk, and those
// that throw end every run (NetworkError, SiteError, StorageError with Turkish text, or what a
// job's source's renew() throws).

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "fetch/fetch_environment.h"
#include "fetch/fetch_run.h"
#include "fetch/media_fetch.h"

namespace indir {

/// A transfer lent to a free connection: the request, and the run to report it to by `slot`
/// until FetchRun::on_end().
struct LentTransfer {
  FetchRun* run = nullptr;  ///< owned by the group
  int slot = 0;             ///< the run's own slot the transfer goes by
  TransferRequest request;
};

/// The runs of one fetch_all() and the connections they share.
class FetchGroup {
 public:
  /// Opens a run per job (see FetchRun), each reading `environment` and following redirects only
  /// where `redirect_allowed` says; with `learn_sizes`, each run only learns its stream's size
  /// (the jobs' paths and totals unused). Throws StorageError.
  FetchGroup(const MediaFetchSettings& settings, const FetchEnvironment& environment,
             const std::vector<FetchJob>& jobs,
             const std::function<bool(std::string_view)>& redirect_allowed,
             bool learn_sizes = false);

  /// The size of the `job`-th stream (FetchRun::total()).
  std::uint64_t total(std::size_t job) const { return runs_.at(job)->total(); }

  /// The number of transfers all runs together may have in flight.
  int slots() const { return slots_; }

  /// Runs `transfer_all` (the drivers' loop, until done()) and finishes every part file.
  /// On any failure every run records what arrived for the next one, then the failure is
  /// rethrown; after a StreamWithdrawn every run's files are removed instead.
  void complete(const std::function<void()>& transfer_all);

  /// The transfer a free connection should start now, if any: nothing while slots() are in
  /// flight. Throws like FetchRun::next_transfer().
  std::optional<LentTransfer> next_transfer();

  /// Records progress when due; throws NetworkError when a stream got nothing for too long.
  void tick();

  /// True when every stream is whole and no transfer runs.
  bool done() const;

  /// How long the driver may wait for network events before calling next_transfer() again.
  std::chrono::milliseconds wait() const;

 private:
  int in_flight() const;
  std::vector<FetchRun*> by_fewest_in_flight() const;

  int slots_;
  std::vector<std::unique_ptr<FetchRun>> runs_;
};

/// This build's driver (media_fetch_curl.cpp, or media_fetch_winhttp.cpp on Windows) and its
/// connections, kept from one fetch_all() to the next: a stream from a host the last one used
/// starts on an open connection, without a new handshake. The loop that lends the connections,
/// hears the runs about stalls and ticks the group is run()'s, the same for every driver; a
/// driver only moves bytes between its transport and the runs, reporting to a transfer's run
/// what it sees (on_status_line(), on_header(), on_body(), on_end()). All calls come from the
/// thread of run().
class Transfers {
 public:
  virtual ~Transfers() = default;

  /// Runs the transfers of `group` until it is done(), over the connections the settings allow.
  /// Throws what the group throws; transfers still running then are dropped. make_media_fetcher()
  /// calls it once per fetch_all() within FetchGroup::complete().
  void run(FetchGroup& group);

 private:
  void lend_free_connections(FetchGroup& group);
  void end_stalled();
  bool any_free() const;

  /// How many connections the driver has, fixed for its life.
  virtual int connections() const = 0;

  /// Whether connection `c` can take a transfer now.
  virtual bool is_free(int c) const = 0;

  /// The transfer running on connection `c` (its run waits for its end), or null.
  virtual const LentTransfer* running(int c) const = 0;

  /// Starts `lent` on the free connection `c`. One that cannot even start is ended at once with
  /// a failure; throws NetworkError when the transport cannot be asked at all.
  virtual void start(int c, const LentTransfer& lent) = 0;

  /// Ends the transfer running on `c` with `failure` and reports its end to its run.
  virtual void end(int c, const TransferFailure& failure) = 0;

  /// Hands the runs what the network has brought, without waiting for more. Throws what the runs
  /// throw, and NetworkError when the transport fails.
  virtual void deliver_arrivals() = 0;

  /// Waits up to `longest` for the network to bring something, or a connection to come free.
  virtual void wait_for_network(std::chrono::milliseconds longest) = 0;

  /// Ends the transfers still running, without a word to their runs, which are gone.
  virtual void drop_running() noexcept = 0;
};

/// The driver for `settings`, which must outlive it. Throws NetworkError when the transport
/// cannot be set up.
std::unique_ptr<Transfers> make_transfers(const MediaFetchSettings& settings);

}  // namespace indir
