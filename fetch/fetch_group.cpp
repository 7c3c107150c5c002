#include "fetch/fetch_group.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/errors.h"
#include "fetch/media_fetch_testing.h"
#include "net/media_address.h"

namespace indir {

FetchGroup::FetchGroup(const MediaFetchSettings& settings, const FetchEnvironment& environment,
                       const std::vector<FetchJob>& jobs,
                       const std::function<bool(std::string_view)>& redirect_allowed,
                       bool learn_sizes)
    : slots_(fetch_connections(settings)) {
  for (const FetchJob& job : jobs) {
    LocationState locations(*job.source, redirect_allowed, *environment.clock, *environment.network,
                            environment.relocation);
    const auto total = learn_sizes ? std::nullopt : std::optional<std::uint64_t>(job.total);
    runs_.push_back(
        std::make_unique<FetchRun>(settings, environment, job.path, total, std::move(locations)));
  }
}

void FetchGroup::complete(const std::function<void()>& transfer_all) {
  try {
    transfer_all();
    // Only now: a stream finished early keeps its record while another may still fail, so that
    // a rerun finds it whole instead of starting it over.
    for (const auto& run : runs_) run->finish();
  } catch (const StreamWithdrawn&) {
    for (const auto& run : runs_) run->discard();  // the streams that filled them are gone
    throw;
  } catch (...) {
    for (const auto& run : runs_) run->keep();
    throw;
  }
}

std::optional<LentTransfer> FetchGroup::next_transfer() {
  if (in_flight() >= slots_) return std::nullopt;
  for (FetchRun* run : by_fewest_in_flight()) {
    // A run has as many slots as the group: one of them is free while the group has one.
    for (int slot = 0; slot < slots_; ++slot) {
      if (auto request = run->next_transfer(slot)) return LentTransfer{run, slot, *request};
    }
  }
  return std::nullopt;
}

void FetchGroup::tick() {
  for (const auto& run : runs_) run->tick();
}

bool FetchGroup::done() const {
  return std::all_of(runs_.begin(), runs_.end(), [](const auto& run) { return run->done(); });
}

std::chrono::milliseconds FetchGroup::wait() const {
  // With every connection busy, only the network can bring the next thing to do.
  if (in_flight() >= slots_) return kIdlePoll;
  auto wait = kIdlePoll;
  for (const auto& run : runs_) wait = std::min(wait, run->wait());
  return wait;
}

int FetchGroup::in_flight() const {
  int count = 0;
  for (const auto& run : runs_) count += run->in_flight();
  return count;
}

/// The runs, the one with the fewest transfers in flight first, so that no stream waits behind
/// another; ties go in the order of the jobs.
std::vector<FetchRun*> FetchGroup::by_fewest_in_flight() const {
  std::vector<FetchRun*> order;
  for (const auto& run : runs_) order.push_back(run.get());
  std::stable_sort(order.begin(), order.end(), [](const FetchRun* a, const FetchRun* b) {
    return a->in_flight() < b->in_flight();
  });
  return order;
}

void Transfers::run(FetchGroup& group) {
  try {
    while (!group.done()) {
      lend_free_connections(group);
      deliver_arrivals();
      end_stalled();
      group.tick();
      if (group.done()) break;
      // A connection not yet free (one still closing) comes free as the network says: the work
      // the group has ready waits for that.
      wait_for_network(any_free() ? group.wait() : kIdlePoll);
    }
  } catch (...) {
    drop_running();
    throw;
  }
}

void Transfers::lend_free_connections(FetchGroup& group) {
  for (int c = 0; c < connections(); ++c) {
    if (!is_free(c)) continue;
    const auto lent = group.next_transfer();
    if (!lent) return;
    start(c, *lent);
  }
}

/// Ends the transfers their runs find stalled: how fast bytes must come is the runs' rule, not
/// the transport's.
void Transfers::end_stalled() {
  for (int c = 0; c < connections(); ++c) {
    const LentTransfer* lent = running(c);
    if (!lent) continue;
    if (const auto stall = lent->run->stall(lent->slot)) end(c, *stall);
  }
}

bool Transfers::any_free() const {
  for (int c = 0; c < connections(); ++c) {
    if (is_free(c)) return true;
  }
  return false;
}

namespace {

/// The engine: a FetchGroup per call, its transfers run by this build's driver.
class DrivenFetcher : public MediaFetcher {
 public:
  DrivenFetcher(MediaFetchSettings settings, std::function<bool(std::string_view)> redirect_allowed,
                FetchEnvironment environment)
      : settings_(std::move(settings)),
        redirect_allowed_(std::move(redirect_allowed)),
        environment_(std::move(environment)) {}

  std::uint64_t size_of(LocationSource& source) override {
    const std::uint64_t size = source.stated_size().value_or(0);
    if (size > 0) return believable_size(size, source.largest_size());
    FetchGroup group(settings_, environment_, {{{}, &source, 0}}, redirect_allowed_, true);
    run(group);
    return believable_size(group.total(0), source.largest_size());
  }

  void fetch_all(const std::vector<FetchJob>& jobs) override {
    FetchGroup group(settings_, environment_, jobs, redirect_allowed_);
    run(group);
  }

 private:
  // A stop asked for while a StopRequests lives (os/interrupt.h) ends the fetch cleanly, its
  // record written.
  void run(FetchGroup& group) {
    if (!transfers_) transfers_ = make_transfers(settings_);
    group.complete([&] { transfers_->run(group); });
  }

  MediaFetchSettings settings_;
  std::function<bool(std::string_view)> redirect_allowed_;
  FetchEnvironment environment_;
  std::unique_ptr<Transfers> transfers_;  // made at the first fetch, kept for the next ones
};

}  // namespace

std::unique_ptr<MediaFetcher> make_media_fetcher(
    std::function<bool(std::string_view url)> redirect_allowed, Clock& clock,
    std::shared_ptr<NetworkMemory> network) {
  return std::make_unique<DrivenFetcher>(MediaFetchSettings(), std::move(redirect_allowed),
                                         real_fetch_environment(clock, std::move(network)));
}

std::unique_ptr<MediaFetcher> make_media_fetcher_for_tests(
    const MediaFetchSettings& settings, std::function<bool(std::string_view url)> redirect_allowed,
    FetchEnvironment environment) {
  return std::make_unique<DrivenFetcher>(settings, std::move(redirect_allowed),
                                         std::move(environment));
}

}  // namespace indir
