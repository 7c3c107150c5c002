#include "fetch/fetch_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <future>
#include <iterator>
#include <list>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/errors.h"
#include "fetch/fetch_group.h"
#include "fetch/fetch_test_support.h"
#include "tests/support/memory_storage.h"

namespace indir {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::uint64_t kTotal = 4000;  // four pieces of 1000 over two connections
const std::string kFirst = "https://m.example/v?t=1";
const std::string kFresh = "https://m.example/v?t=2";
const std::string kStale = "https://m.example/v?t=1&expire=1700000000";  // the fake clock's now

/// What the fake server does with a request. kTrickle brings one byte each time the driver
/// looks; kAllThenHang and kAllThenBroken bring the whole piece, then the connection stalls or
/// breaks; kStopAsked brings half the piece while the user asks the program to stop.
enum class Fault {
  kNone,
  kBusy,
  kForbidden,
  kRedirect,
  kShifted,
  kCut,
  kHang,
  kPermanent,
  kTrickle,
  kAllThenHang,
  kAllThenBroken,
  kStopAsked,
  kNoAnswer,
  kNotFound,
};

/// A request as the fake driver saw it, with the fake time it was made at.
struct Made {
  TransferRequest request;
  SteadyTime at;
};

/// One stream as the fake server holds it, told apart from the others by the user agent its
/// locations carry.
struct FakeStream {
  std::string bytes;
  std::vector<Fault> script;  // what its requests meet in turn; kNone after the end
  std::vector<Made> made;
};

/// Bytes 0-999 are 'a', 1000-1999 'b', and so on from `first`: a shifted piece shows.
std::string stream_bytes(std::uint64_t total, char first = 'a') {
  std::string bytes;
  for (std::uint64_t i = 0; i < total; ++i) bytes += static_cast<char>(first + i / 1000 % 20);
  return bytes;
}

/// Plays the driver under the loop of every driver (Transfers::run): has more connections than
/// any group may use, so that it starts every transfer the group lends, however many, answers
/// them against the scripted streams at once, and moves the fake clock instead of waiting.
class FakeDriver : public Transfers {
 public:
  FakeDriver(fetch_testing::ManualEnvironment& env, std::map<std::string, FakeStream>& streams)
      : env_(env), streams_(streams) {}

  std::string agents;  // of the requests in the order they were made
  std::size_t most_in_flight = 0;
  std::function<void()> each_round;  // called in each round, by the driver's thread
  /// True in a round that waits for a thread the test has already let go: how many rounds that
  /// takes is the thread's timing, so they are not counted against the bound on a run.
  std::function<bool()> awaits_thread;

 private:
  /// A transfer under way on `connection`; `answered` once only silence is left of it.
  struct Started {
    int connection;
    LentTransfer lent;
    Fault fault;
    bool answered = false;
    std::uint64_t trickled = 0;  // bytes a trickle has brought
  };

  int connections() const override { return 16; }

  bool is_free(int c) const override { return !find(c); }

  const LentTransfer* running(int c) const override {
    const Started* started = find(c);
    return started ? &started->lent : nullptr;
  }

  void start(int c, const LentTransfer& lent) override {
    for (const Started& s : started_) {
      if (s.lent.run == lent.run && s.lent.slot == lent.slot) {
        throw std::runtime_error("a second transfer on a busy slot");
      }
    }
    FakeStream& stream = streams_.at(lent.request.user_agent);
    const std::size_t index = stream.made.size();
    stream.made.push_back({lent.request, env_.clock.steady});
    agents += lent.request.user_agent;
    started_.push_back(
        {c, lent, index < stream.script.size() ? stream.script[index] : Fault::kNone});
    most_in_flight = std::max(most_in_flight, started_.size());
  }

  /// A round: the test's step, then an answer to every transfer started.
  void deliver_arrivals() override {
    if (each_round) each_round();
    if (!awaits_thread || !awaits_thread()) ++rounds_;
    if (rounds_ > 100000) throw std::runtime_error("the run does not end");
    for (auto it = started_.begin(); it != started_.end();) {
      it = answer(*it) ? started_.erase(it) : std::next(it);
    }
  }

  void wait_for_network(std::chrono::milliseconds longest) override {
    env_.clock.steady += longest;
  }

  void end(int c, const TransferFailure& failure) override {
    const auto it = std::find_if(started_.begin(), started_.end(),
                                 [c](const Started& s) { return s.connection == c; });
    const LentTransfer lent = it->lent;
    started_.erase(it);
    lent.run->on_end(lent.slot, {206, std::nullopt}, failure);
  }

  void drop_running() noexcept override { started_.clear(); }

  const Started* find(int c) const {
    for (const Started& s : started_) {
      if (s.connection == c) return &s;
    }
    return nullptr;
  }

  /// Answers a transfer; true when it ended.
  bool answer(Started& started) {
    if (started.answered) return false;
    if (started.fault == Fault::kTrickle && started.trickled > 0) return trickle(started);
    FetchRun& run = *started.lent.run;
    const int slot = started.lent.slot;
    const Fault fault = started.fault;
    const ByteRange r = started.lent.request.range;
    const std::string& bytes = streams_.at(started.lent.request.user_agent).bytes;
    const long status = fault == Fault::kBusy        ? 503
                        : fault == Fault::kForbidden ? 403
                        : fault == Fault::kRedirect  ? 302
                        : fault == Fault::kNotFound  ? 404
                        : fault == Fault::kPermanent ? 0
                                                     : 206;
    const std::uint64_t first = fault == Fault::kShifted ? r.start + 1 : r.start;
    if (fault == Fault::kNoAnswer) {
      run.on_end(slot, {0, std::nullopt}, TransferFailure{"sunucuya bağlanılamadı", false, true});
      return true;
    }
    run.on_status_line(slot);
    run.on_header(slot, "content-range",
                  "bytes " + std::to_string(first) + "-" + std::to_string(first + r.size() - 1) +
                      "/" + std::to_string(bytes.size()));
    run.on_header(slot, "retry-after", "1");
    run.on_header(slot, "location", "/moved");
    if (fault == Fault::kHang || fault == Fault::kAllThenHang || fault == Fault::kStopAsked) {
      const std::uint64_t sent = fault == Fault::kHang        ? 0
                                 : fault == Fault::kStopAsked ? r.size() / 2
                                                              : r.size();
      if (sent > 0) run.on_body(slot, {206, r.size()}, bytes.data() + r.start, sent);
      if (fault == Fault::kStopAsked) env_.clock.stop = 130;
      started.answered = true;
      return false;
    }
    if (fault == Fault::kTrickle) return trickle(started);
    // A cut answer announces the whole piece and brings half of it.
    const AnswerStatus answer{status, r.size()};
    conclude(run, slot, answer, fault,
             bytes.substr(r.start, fault == Fault::kCut ? r.size() / 2 : r.size()));
    return true;
  }

  void conclude(FetchRun& run, int slot, const AnswerStatus& answer, Fault fault,
                const std::string& body) {
    std::optional<TransferFailure> failure;
    if (answer.status == 206 && !run.on_body(slot, answer, body.data(), body.size())) {
      failure = TransferFailure{"yazma durduruldu", false};
    }
    if (fault == Fault::kPermanent) failure = TransferFailure{"sertifika doğrulanamadı", true};
    if (fault == Fault::kCut || fault == Fault::kAllThenBroken) {
      failure = TransferFailure{"yarıda kesildi", false};
    }
    run.on_end(slot, answer, failure);
  }

  /// One more byte of a trickling answer; true when the piece is all there.
  bool trickle(Started& started) {
    const ByteRange r = started.lent.request.range;
    const std::string& bytes = streams_.at(started.lent.request.user_agent).bytes;
    started.lent.run->on_body(started.lent.slot, {206, r.size()},
                              bytes.data() + r.start + started.trickled, 1);
    if (++started.trickled < r.size()) return false;
    started.lent.run->on_end(started.lent.slot, {206, r.size()}, std::nullopt);
    return true;
  }

  fetch_testing::ManualEnvironment& env_;
  std::map<std::string, FakeStream>& streams_;
  std::list<Started> started_;
  int rounds_ = 0;
};

/// A stream to fetch: its name (the user agent, "a" for the part file "a.part"), its size and
/// what its requests meet.
struct StreamCase {
  std::string name;
  std::uint64_t total;
  std::vector<Fault> script = {};
};

class FetchRunTest : public ::testing::Test {
 protected:
  /// Fetches `cases` together with the fake driver over `connections` slots, the first
  /// location of each being `first`.
  void fetch_all(const std::vector<StreamCase>& cases, int connections = 2,
                 const std::string& first = kFirst,
                 const std::function<void()>& each_round = nullptr) {
    MediaFetchSettings settings;
    settings.connections = connections;
    settings.range_size = 1000;
    std::vector<FetchJob> jobs;
    streams_.clear();
    sources_.clear();
    for (const StreamCase& c : cases) {
      streams_[c.name] = {stream_bytes(c.total, c.name == "b" ? 'A' : 'a'), c.script, {}};
      sources_.push_back(std::make_unique<fetch_testing::TestSource>(
          MediaLocation{first, c.name}, [this, c](const RelocateReason& r) {
            ++relocations_;
            if (relocation_) relocation_();
            reasons_ += (r.why == RelocateReason::Why::kExpired ? "expired@" : "refused@") +
                        std::to_string(r.bytes_done) + " ";
            return MediaLocation{kFresh, c.name};
          }));
      jobs.push_back({saved(c.name), sources_.back().get(), c.total});
    }
    FetchGroup group(settings, env_.environment(), jobs, [](std::string_view) { return true; });
    driver_.emplace(env_, streams_);
    driver_->each_round = each_round;
    driver_->awaits_thread = awaits_thread_;
    group.complete([&] {
      // What the test holds up on another thread is let go before the engine waits for it on
      // its way out, however the rounds end.
      try {
        driver_->run(group);
      } catch (...) {
        if (ended_) ended_();
        throw;
      }
      if (ended_) ended_();
    });
  }

  /// Learns the size of stream "agent" (kTotal bytes) as the engine's first request, which meets
  /// `script` in turn.
  std::uint64_t probe(std::vector<Fault> script) {
    streams_.clear();
    streams_["agent"] = {stream_bytes(kTotal), std::move(script), {}};
    fetch_testing::TestSource source({kFirst, "agent"}, [this](const RelocateReason&) {
      ++relocations_;
      return MediaLocation{kFresh, "agent"};
    });
    FetchGroup group(
        MediaFetchSettings(), env_.environment(), {{{}, &source, 0}},
        [](std::string_view) { return true; }, true);
    driver_.emplace(env_, streams_);
    group.complete([&] { driver_->run(group); });
    return group.total(0);
  }

  /// Fetches the one stream "agent" of kTotal bytes; its first requests meet `script`.
  void fetch(std::vector<Fault> script, const std::string& first = kFirst,
             const std::function<void()>& each_round = nullptr) {
    fetch_all({{"agent", kTotal, std::move(script)}}, 2, first, each_round);
  }

  /// Where stream `name` is saved once whole, and where it downloads until then.
  fs::path saved(const std::string& name) const { return folder_.path() / name; }
  fs::path part(const std::string& name) const { return part_path(saved(name)); }

  /// The ranges on record for stream `name`; "none" without a trusted record.
  std::string kept(const std::string& name) {
    const auto done =
        fetch_testing::recorded(part(name), streams_.at(name).bytes.size(), env_.boot);
    return done ? fetch_testing::show(*done) : "none";
  }

  /// The bytes stream `name` asked for, merged.
  std::string asked(const std::string& name) const {
    IntervalSet ranges;
    for (const Made& m : streams_.at(name).made)
      ranges.add(m.request.range.start, m.request.range.end);
    return fetch_testing::show(ranges);
  }

  void expect_whole(const std::string& name) {
    EXPECT_EQ(fetch_testing::read_file(saved(name)), streams_.at(name).bytes) << name;
    // The record went once the file had its final name, and so did the part file.
    EXPECT_FALSE(fs::exists(part(name))) << name;
    EXPECT_FALSE(fs::exists(record_path(part(name)))) << name;
  }

  /// The first request after the faulted one that asks for the rest of its piece.
  const Made& retry() const {
    const auto& made = streams_.at("agent").made;
    const auto it = std::find_if(made.begin() + 1, made.end(),
                                 [](const Made& m) { return m.request.range.end == 1000; });
    if (it == made.end()) throw std::runtime_error("no retry");
    return *it;
  }

  TempFolder folder_{"indir-fetch"};
  fs::path part_ = part("agent");
  fetch_testing::ManualEnvironment env_;
  std::map<std::string, FakeStream> streams_;
  std::vector<std::unique_ptr<fetch_testing::TestSource>> sources_;
  std::optional<FakeDriver> driver_;
  int relocations_ = 0;
  std::string reasons_;
  std::function<void()> relocation_;     // what a fresh location's giver does first
  std::function<bool()> awaits_thread_;  // see FakeDriver::awaits_thread
  std::function<void()> ended_;          // called when the driver's rounds end, however
};

using FetchGroupTest = FetchRunTest;

// The size probe is the engine's first request and its answers are read as every piece's are: a
// 404 is no passing fault, and nothing is waited out before saying so.
TEST_F(FetchRunTest, TheSizeProbeIsReadLikeEveryOtherRequest) {
  using enum Fault;
  struct {
    const char* name;
    std::vector<Fault> script;
    std::string outcome;  // the size, or the error
    std::size_t requests;
    std::chrono::milliseconds waited;
    int relocations;
  } cases[] = {
      {"answered", {}, "4000", 1, 0ms, 0},
      {"busy, then answered", {kBusy}, "4000", 2, 1s, 0},
      {"refused: a fresh address", {kForbidden}, "4000", 2, 0ms, 1},
      {"another range: refused, asked again", {kShifted}, "4000", 2, 250ms, 0},
      {"missing: given up at once",
       {kNotFound, kNotFound, kNotFound},
       "video sunucusu m.example parçayı vermedi (HTTP 404)",
       1,
       0ms,
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    relocations_ = 0;
    const SteadyTime started = env_.clock.steady;
    try {
      EXPECT_EQ(std::to_string(probe(c.script)), c.outcome);
    } catch (const SiteError& e) {
      EXPECT_EQ(e.what(), c.outcome);
    }
    EXPECT_EQ(streams_.at("agent").made.size(), c.requests);
    for (const Made& m : streams_.at("agent").made) {
      EXPECT_EQ(m.request.range, (ByteRange{0, 1}));
    }
    EXPECT_EQ(env_.clock.steady - started, c.waited);
    EXPECT_EQ(relocations_, c.relocations);
    EXPECT_TRUE(fs::is_empty(folder_.path())) << "a probe writes nothing";
  }
}

TEST_F(FetchRunTest, RecoversFromWhatTheServerDoesToAPiece) {
  struct {
    const char* name;
    Fault fault;  // to the first request, for [0, 1000)
    std::uint64_t retry_from;
    std::chrono::milliseconds pause;  // before the retry, on the fake clock
    std::string retry_url;
    int relocations;
  } cases[] = {
      {"busy: Retry-After wins over the back-off", Fault::kBusy, 0, 1s, kFirst, 0},
      {"forbidden: a fresh address at once", Fault::kForbidden, 0, 0ms, kFresh, 1},
      {"redirect: followed at once", Fault::kRedirect, 0, 0ms, "https://m.example/moved", 0},
      {"shifted range: refused, backed off", Fault::kShifted, 0, 250ms, kFirst, 0},
      {"cut: the rest only", Fault::kCut, 500, 250ms, kFirst, 0},
      {"silent: dropped after the stall time", Fault::kHang, 0, 30250ms, kFirst, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(part_);
    relocations_ = 0;
    fetch({c.fault});
    expect_whole("agent");
    EXPECT_EQ(retry().request.range.start, c.retry_from);
    EXPECT_EQ(retry().request.url, c.retry_url);
    EXPECT_EQ(retry().at - streams_.at("agent").made[0].at, c.pause);
    EXPECT_EQ(relocations_, c.relocations);
    EXPECT_EQ(streams_.at("agent").made.size(), 5u);  // the four pieces and one retry
  }
}

TEST_F(FetchRunTest, StopsWithAReasonAndKeepsWhatArrived) {
  // The first three pieces come; then the last one meets `fault` `times` times.
  const auto then = [](Fault fault, int times) {
    std::vector<Fault> script = {Fault::kNone, Fault::kNone, Fault::kNone};
    script.insert(script.end(), static_cast<std::size_t>(times), fault);
    return script;
  };
  struct {
    const char* name;
    std::vector<Fault> script;
    std::string error;
    std::chrono::minutes at_least;  // on the fake clock, not the wall's
    std::string kept = "[0,3000)";  // the pieces that arrived, and a trickle's bytes
  } cases[] = {
      {"a failure no attempt can mend", then(Fault::kPermanent, 1), "sertifika doğrulanamadı",
       0min},
      {"the last piece refused 13 times", then(Fault::kBusy, 13),
       "video sunucusu aynı parçayı 12 kez düzgün vermedi (son hata: m.example parçayı vermedi "
       "(HTTP 503))",
       0min},
      {"two minutes without a byte", then(Fault::kHang, 5),
       "video sunucusu 2 dakikadır hiçbir parça vermedi (son hata: m.example ile bağlantı 30 "
       "saniyedir bir bayt bile getirmedi)",
       2min},
      // Every retry brings a byte now and then, which is no progress.
      {"a trickle of bytes", then(Fault::kTrickle, 20),
       "video sunucusu 2 dakikadır hiçbir parça vermedi (son hata: m.example ile bağlantı 30 "
       "saniyede 16 KB bile getirmedi)",
       2min, "[0,3482)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(part_);
    const SteadyTime started = env_.clock.steady;
    try {
      fetch(c.script);
      ADD_FAILURE() << "no error";
    } catch (const NetworkError& e) {
      EXPECT_EQ(e.what(), c.error);
    }
    EXPECT_GE(env_.clock.steady - started, c.at_least);
    EXPECT_LE(env_.clock.steady - started, 3min);
    // What arrived is on record for the next run.
    EXPECT_EQ(kept("agent"), c.kept);
  }
}

TEST_F(FetchRunTest, APieceWhoseBytesAllArrivedIsCompleteWhateverTheConnectionDoesNext) {
  for (Fault fault : {Fault::kAllThenHang, Fault::kAllThenBroken}) {
    SCOPED_TRACE(static_cast<int>(fault));
    fs::remove(part_);
    fetch({fault});
    expect_whole("agent");
    // Nothing asked twice, no empty range asked for.
    EXPECT_EQ(streams_.at("agent").made.size(), 4u);
  }
}

TEST_F(FetchRunTest, NothingAnsweringFailsAtOnceButAServerLostMidwayIsRetried) {
  const SteadyTime started = env_.clock.steady;
  EXPECT_THROW(fetch({Fault::kNoAnswer}), NetworkError);
  EXPECT_EQ(env_.clock.steady, started);  // no back-off was waited out
  EXPECT_EQ(kept("agent"), "none");       // not a byte came, so nothing is left behind

  fs::remove(part_);
  fetch({Fault::kNone, Fault::kNoAnswer});
  expect_whole("agent");
  EXPECT_EQ(streams_.at("agent").made.size(), 5u);
}

// Once a server has answered in this run (the site's API, or an earlier video), nothing
// answering is a blip: waited out with growing waits for half a minute, then given up.
TEST_F(FetchRunTest, NothingAnsweringIsWaitedOutOnceTheRunHasHadAnAnswer) {
  env_.network->note_answer();
  fetch({Fault::kNoAnswer, Fault::kNoAnswer});
  expect_whole("agent");
  EXPECT_EQ(streams_.at("agent").made.size(), 6u);

  fs::remove(part_);
  const SteadyTime started = env_.clock.steady;
  try {
    fetch(std::vector<Fault>(40, Fault::kNoAnswer));
    ADD_FAILURE() << "no error";
  } catch (const NoAnswer&) {
    ADD_FAILURE() << "not the engine's own failure";
  } catch (const NetworkError& e) {
    EXPECT_STREQ(e.what(), "sunucuya bağlanılamadı");
  }
  EXPECT_GE(env_.clock.steady - started, 30s);
  EXPECT_LE(env_.clock.steady - started, 45s);
}

// A fresh address may take the site a minute (its waits on "try again later"): meanwhile the
// engine records what it has and hears a stop, and the wait is not counted as the pieces' lack
// of progress. The site's call runs on a thread of its own, as in the program, and answers only
// when the test lets it, once the engine has gone on for ten minutes on its fake clock.
TEST_F(FetchRunTest, AFreshAddressBeingFetchedHoldsNothingUp) {
  env_.relocation = std::launch::async;
  for (const bool stop : {false, true}) {
    SCOPED_TRACE(stop ? "stopped meanwhile" : "the fresh address comes after ten minutes");
    fs::remove(part_);
    std::promise<void> answer;
    const std::shared_future<void> answered = answer.get_future().share();
    relocation_ = [answered] { answered.wait(); };
    bool released = false;
    // However the run ends, the site's call must end too: the engine waits for it on the way out.
    const auto release = [&] {
      if (!std::exchange(released, true)) answer.set_value();
    };
    const SteadyTime started = env_.clock.steady;
    std::string record_meanwhile;
    std::size_t made_meanwhile = 0;
    const auto each_round = [&] {
      if (released || env_.clock.steady - started <= 10min) return;
      record_meanwhile = kept("agent");
      made_meanwhile = streams_.at("agent").made.size();
      if (stop) env_.clock.stop = 130;
      release();
    };
    // Until the engine asks with the fresh address, it waits for the thread just let go.
    awaits_thread_ = [&] {
      return released && streams_.at("agent").made.back().request.url != kFresh;
    };
    ended_ = release;
    try {
      fetch({Fault::kNone, Fault::kForbidden}, kFirst, each_round);
      EXPECT_FALSE(stop) << "no stop";
      expect_whole("agent");
      EXPECT_EQ(streams_.at("agent").made.back().request.url, kFresh);
    } catch (const Interrupted& e) {
      EXPECT_TRUE(stop);
      EXPECT_EQ(e.exit_status(), 130);
    }
    // Nothing was asked of the server while the fresh address was awaited: the refused piece and
    // the one before it.
    EXPECT_EQ(made_meanwhile, 2u);
    // The piece that came before the refusal was put on record while the site was asked.
    EXPECT_EQ(record_meanwhile, "[0,1000)");
    EXPECT_EQ(relocations_, 1);
    relocations_ = 0;
    env_.clock.stop = 0;
  }
}

TEST_F(FetchRunTest, AStopRequestEndsTheFetchWithWhatArrivedOnRecord) {
  try {
    fetch({Fault::kNone, Fault::kNone, Fault::kNone, Fault::kStopAsked});
    ADD_FAILURE() << "no stop";
  } catch (const Interrupted& e) {
    EXPECT_EQ(e.exit_status(), 130);
  }
  EXPECT_EQ(kept("agent"), "[0,3500)");
  EXPECT_FALSE(fs::exists(part_.string() + ".mp4"));
}

// The disk fills in the middle of the third piece: the fetch ends with the disk's reason, the two
// pieces before are on record, and the next run asks only for the rest.
TEST_F(FetchRunTest, AFullDiskEndsTheFetchWithWhatArrivedOnRecord) {
  constexpr std::uint64_t kSpare = 16 << 10;  // kept beside the part file for the next record
  testing::MemoryStorage disk(kSpare + 2500, 1);
  env_.storage = &disk;
  try {
    fetch({});
    ADD_FAILURE() << "no error";
  } catch (const StorageError& e) {
    EXPECT_EQ(e.what(), part_.string() + " dosyasına yazılamadı: diskte yer kalmadı");
  }
  const auto record =
      parse_record(disk.content(record_path(part_)).value_or(""), kTotal, env_.boot);
  ASSERT_TRUE(record) << "no record";
  EXPECT_EQ(fetch_testing::show(record->done), "[0,2000)");

  disk.leave_room(testing::MemoryStorage::kUnlimited);
  fetch({});
  EXPECT_EQ(asked("agent"), "[2000,4000)");
  EXPECT_EQ(disk.content(saved("agent")), streams_.at("agent").bytes);
}

TEST_F(FetchRunTest, TellsTheGiverOfFreshAddressesHowFarTheStreamGot) {
  using enum Fault;
  struct {
    const char* name;
    std::string first;
    std::vector<Fault> script;
    std::string reasons;  // what each fresh location was asked for with
  } cases[] = {
      {"refused at the start", kFirst, {kForbidden}, "refused@0 "},
      {"refused after two pieces", kFirst, {kNone, kNone, kForbidden}, "refused@2000 "},
      // The cut piece's first half is on record; the wall is where the refusals begin.
      {"refused after a cut piece", kFirst, {kCut, kNone, kForbidden}, "refused@1500 "},
      // The fourth request started with the first address too: its 403 asks for nothing more.
      {"refused again at the same point",
       kFirst,
       {kNone, kNone, kForbidden, kForbidden, kForbidden},
       "refused@2000 refused@2000 "},
      // The site has just given the first address: a clock that calls it expired is wrong,
      // and nothing is asked of the site before the first byte (nor later, for expiry).
      {"stale by a clock that is ahead", kStale, {kNone, kNone, kNone}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(part_);
    reasons_.clear();
    fetch(c.script, c.first);
    expect_whole("agent");
    EXPECT_EQ(reasons_, c.reasons);
  }
}

TEST_F(FetchGroupTest, FetchesStreamsTogetherTakingTurnsForTheConnections) {
  using enum Fault;
  // Every other request of "b" goes silent until the stall time drops it: well over two minutes.
  const std::vector<Fault> slow = {kHang, kNone, kHang, kNone, kHang,
                                   kNone, kHang, kNone, kHang, kNone};
  struct {
    const char* name;
    std::vector<StreamCase> streams;
    int connections;
    bool b_whole_on_record;  // before the fetch
    std::string agents;      // the requests in the order they were made
  } cases[] = {
      {"sizes apart", {{"a", 4000}, {"b", 2000}}, 2, false, "ababaa"},
      {"four connections", {{"a", 4000}, {"b", 4000}}, 4, false, "abababab"},
      {"one whole by its record: no request", {{"a", 4000}, {"b", 2000}}, 2, true, "aaaa"},
      // "a" is whole at once; it waits for "b" without counting as a stream without progress.
      {"one finished early waits", {{"a", 1000}, {"b", 5000, slow}}, 1, false, "abbbbbbbbbb"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* name : {"a", "b"}) {
      fs::remove(part(name));
      fs::remove(saved(name));
    }
    if (c.b_whole_on_record) {
      fetch_testing::write_file(part("b"), stream_bytes(2000, 'A'));
      IntervalSet all;
      all.add(0, 2000);
      fetch_testing::write_bound_record(part("b"), 2000, all, env_.boot);
    }
    fetch_all(c.streams, c.connections);
    expect_whole("a");
    expect_whole("b");
    EXPECT_EQ(driver_->agents, c.agents);
    EXPECT_LE(driver_->most_in_flight, static_cast<std::size_t>(c.connections));
  }
}

TEST_F(FetchGroupTest, OneStreamFailingStopsBothAndARerunFetchesOnlyWhatEachLacks) {
  using enum Fault;
  struct {
    const char* name;
    std::vector<Fault> b_script;
    std::string error;
    std::string a_kept;
    std::string b_kept;
    std::string a_asked_after;  // by the rerun
  } cases[] = {
      {"a failure no attempt can mend",
       {kPermanent},
       "sertifika doğrulanamadı",
       "[0,1000)",
       "none",  // nothing arrived: nothing left behind
       "[1000,4000)"},
      // Meanwhile "a" got whole: it keeps a whole record and needs nothing more.
      {"refused whatever the address",
       {kForbidden, kForbidden, kForbidden, kForbidden},
       "video sunucusu parçaları vermiyor; yeni adresler de işe yaramadı (m.example erişimi "
       "reddetti (HTTP 403))",
       "[0,4000)",
       "none",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* name : {"a", "b"}) {
      fs::remove(part(name));
      fs::remove(saved(name));
    }
    try {
      fetch_all({{"a", 4000}, {"b", 2000, c.b_script}});
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.what(), c.error);
    }
    EXPECT_EQ(kept("a"), c.a_kept);
    EXPECT_EQ(kept("b"), c.b_kept);

    fetch_all({{"a", 4000}, {"b", 2000}});
    expect_whole("a");
    expect_whole("b");
    EXPECT_EQ(asked("a"), c.a_asked_after);
    EXPECT_EQ(asked("b"), "[0,2000)");
  }
}

}  // namespace
}  // namespace indir
