#include "fetch/fetch_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "base/errors.h"
#include "fetch/fetch_test_support.h"

namespace indir {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::uint64_t kTotal = 4000;  // four pieces of 1000 over two connections
const std::string kFirst = "https://m.example/v?t=1";
const std::string kFresh = "https://m.example/v?t=2";

/// What the fake server does with a request.
enum class Fault { kNone, kBusy, kForbidden, kRedirect, kShifted, kCut, kHang, kPermanent };

/// A request as the fake driver saw it, with the fake time it was made at.
struct Made {
  TransferRequest request;
  FetchTime at;
};

/// Plays the driver: runs each transfer against a scripted server at once, and moves the fake
/// clock instead of waiting.
class FakeDriver {
 public:
  FakeDriver(FetchRun& run, fetch_testing::ManualEnvironment& env, std::vector<Fault> script)
      : run_(run), env_(env), script_(std::move(script)) {}

  void transfer_all() {
    for (int round = 0; !run_.done(); ++round) {
      if (round > 100000) throw std::runtime_error("the run does not end");
      for (int slot = 0; slot < 2; ++slot) {
        if (hanging_[slot]) continue;
        if (const auto request = run_.next_transfer(slot)) answer(slot, *request);
      }
      for (const int slot : run_.stalled()) {
        hanging_[slot] = false;
        run_.on_end(slot, {206, std::nullopt}, TransferFailure{"durdu", false});
      }
      run_.tick();
      if (run_.done()) break;
      env_.now += run_.wait();
    }
  }

  std::vector<Made> made;
  std::string stream = std::string(kTotal / 4, 'a') + std::string(kTotal / 4, 'b') +
                       std::string(kTotal / 4, 'c') + std::string(kTotal / 4, 'd');

 private:
  void answer(int slot, const TransferRequest& request) {
    const Fault fault = made.size() < script_.size() ? script_[made.size()] : Fault::kNone;
    made.push_back({request, env_.now});
    const ByteRange r = request.range;
    const long status = fault == Fault::kBusy        ? 503
                        : fault == Fault::kForbidden ? 403
                        : fault == Fault::kRedirect  ? 302
                        : fault == Fault::kPermanent ? 0
                                                     : 206;
    const std::uint64_t first = fault == Fault::kShifted ? r.start + 1 : r.start;
    run_.on_status_line(slot);
    run_.on_header(slot, "content-range",
                   "bytes " + std::to_string(first) + "-" + std::to_string(first + r.size() - 1) +
                       "/" + std::to_string(kTotal));
    run_.on_header(slot, "retry-after", "1");
    run_.on_header(slot, "location", "/moved");
    if (fault == Fault::kHang) return void(hanging_[slot] = true);
    // A cut answer announces the whole piece and brings half of it.
    const AnswerStatus answer{status, r.size()};
    end(slot, answer, fault,
        stream.substr(r.start, fault == Fault::kCut ? r.size() / 2 : r.size()));
  }

  void end(int slot, const AnswerStatus& answer, Fault fault, const std::string& body) {
    std::optional<TransferFailure> failure;
    if (answer.status == 206 && !run_.on_body(slot, answer, body.data(), body.size())) {
      failure = TransferFailure{"yazma durduruldu", false};
    }
    if (fault == Fault::kPermanent) failure = TransferFailure{"sertifika doğrulanamadı", true};
    if (fault == Fault::kCut) failure = TransferFailure{"yarıda kesildi", false};
    run_.on_end(slot, answer, failure);
  }

  FetchRun& run_;
  fetch_testing::ManualEnvironment& env_;
  std::vector<Fault> script_;
  bool hanging_[2] = {false, false};
};

class FetchRunTest : public ::testing::Test {
 protected:
  /// Fetches the stream with the fake driver; the first requests meet `script`.
  void fetch(std::vector<Fault> script) {
    MediaFetchSettings settings;
    settings.connections = 2;
    settings.range_size = 1000;
    LocationKeeper locations(
        {kFirst, "agent"},
        [this](const RelocateReason&) {
          return ++relocations_, MediaLocation{kFresh, "agent"};
        },
        [](std::string_view) { return true; }, env_.environment().unix_now);
    FetchRun run(settings, env_.environment(), part_, kTotal, std::move(locations));
    driver_.emplace(run, env_, std::move(script));
    run.complete([&] { driver_->transfer_all(); });
  }

  /// The first request after the faulted one that asks for the rest of its piece.
  const Made& retry() const {
    const auto& made = driver_->made;
    const auto it = std::find_if(made.begin() + 1, made.end(),
                                 [](const Made& m) { return m.request.range.end == 1000; });
    if (it == made.end()) throw std::runtime_error("no retry");
    return *it;
  }

  TempFolder folder_{"indir-fetch"};
  fs::path part_ = folder_.path() / "video.mp4.part";
  fetch_testing::ManualEnvironment env_;
  std::optional<FakeDriver> driver_;
  int relocations_ = 0;
};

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
    EXPECT_EQ(fetch_testing::read_file(part_), driver_->stream);
    EXPECT_FALSE(fs::exists(record_path(part_)));
    EXPECT_EQ(retry().request.range.start, c.retry_from);
    EXPECT_EQ(retry().request.url, c.retry_url);
    EXPECT_EQ(retry().at - driver_->made[0].at, c.pause);
    EXPECT_EQ(relocations_, c.relocations);
    EXPECT_EQ(driver_->made.size(), 5u);  // the four pieces and one retry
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
  } cases[] = {
      {"a failure no attempt can mend", then(Fault::kPermanent, 1), "sertifika doğrulanamadı",
       0min},
      {"the last piece refused 13 times", then(Fault::kBusy, 13),
       "video sunucusu aynı parçayı 12 kez düzgün vermedi (son hata: m.example parçayı vermedi "
       "(HTTP 503))",
       0min},
      {"two minutes without a byte", then(Fault::kHang, 5),
       "video sunucusu 2 dakikadır hiçbir parça vermedi (son hata: durdu)", 2min},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(part_);
    const FetchTime started = env_.now;
    try {
      fetch(c.script);
      ADD_FAILURE() << "no error";
    } catch (const NetworkError& e) {
      EXPECT_EQ(e.what(), c.error);
    }
    EXPECT_GE(env_.now - started, c.at_least);
    // The pieces that arrived are on record for the next run.
    const auto kept = parse_record(fetch_testing::read_file(record_path(part_)), kTotal, env_.boot);
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(fetch_testing::show(*kept), "[0,3000)");
  }
}

}  // namespace
}  // namespace indir
