// The engine with this system's driver, against a loopback server that fakes the faults of a
// real one.
#include <gtest/gtest.h>

#include "fetch/media_fetch_testing.h"
#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/errors.h"
#include "base/url.h"
#include "fetch/byte_ranges.h"
#include "fetch/fetch_test_support.h"
#include "fetch/media_fetch.h"
#include "fetch/part_file.h"
#include "fetch/piece_schedule.h"
#include "os/file_io.h"
#include "os/http.h"
#include "tests/support/loopback_server.h"
#include "tests/support/process_memory.h"
#include "tests/support/temp_folder.h"

namespace indir {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::uint64_t kRange = 256 * 1024;
constexpr const char* kAgent = "indir-test-agent/1.0";

/// One media request as the server logged it.
struct Request {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  long status = 0;
  std::string fault;
  std::string token;
  double time = 0;
  int port = 0;  // the client's, telling connections apart
};

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

std::string show(const IntervalSet& set) {
  std::string text;
  for (const ByteRange& r : set.ranges()) {
    text += "[" + std::to_string(r.start) + "," + std::to_string(r.end) + ")";
  }
  return text;
}

/// The bytes delivered by complete, unfaulted 206 answers; a byte delivered twice fails the test.
IntervalSet delivered(const std::vector<Request>& log) {
  IntervalSet bytes;
  for (const Request& r : log) {
    if (r.status != 206 || !r.fault.empty()) continue;
    const std::uint64_t before = bytes.size();
    bytes.add(r.start, r.end);
    EXPECT_EQ(bytes.size(), before + (r.end - r.start))
        << "fetched twice: [" << r.start << "," << r.end << ")";
  }
  return bytes;
}

IntervalSet whole(std::uint64_t total) {
  IntervalSet set;
  set.add(0, total);
  return set;
}

class MediaFetchTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = start_suite_server("media_test_server.py", start_failure_);
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  void SetUp() override {
    ASSERT_NE(server_, nullptr) << start_failure_;
    part_ = folder_ / "video.mp4.part";
    http_ = make_http_for_tests(server_->ca_file());
    new_session();
  }

  /// Starts a fresh server log, so one test can look at two runs apart.
  void new_session() {
    static int sessions = 0;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    session_ = std::string(info->name()) + "-" + std::to_string(++sessions);
  }

  /// The server's host as failure texts name it.
  static std::string server_host() { return host_for_messages(server_->url("/")); }

  static MediaFetchSettings settings() {
    MediaFetchSettings s;
    s.ca_file = server_->ca_file();
    s.stall_seconds = 1;
    s.give_up = 2s;
    s.retry.first = 20ms;
    s.range_size = kRange;
    return s;
  }

  /// The media address of this session: `extra` carries the fault and pacing parameters; the
  /// requests of a `stream` of it are logged apart.
  std::string media_url(std::uint64_t size, const std::string& token, const std::string& extra = "",
                        const std::string& stream = "") const {
    return server_->url("/media?s=" + session_ + stream + "&size=" + std::to_string(size) +
                        "&t=" + token + extra);
  }

  /// Fetches with the given address; relocations return `fresh` and are counted.
  void fetch(std::uint64_t size, const std::string& url, const std::string& fresh = "",
             const std::function<bool(std::string_view)>& allowed = nullptr) {
    auto fetcher = make_media_fetcher_for_tests(settings(), allowed);
    fetch_testing::TestSource source({url, kAgent}, [&](const RelocateReason&) {
      ++relocations_;
      return MediaLocation{fresh, kAgent};
    });
    fetcher->fetch({saved_of(part_), &source, size});
  }

  std::string content(std::uint64_t size) {
    return http_
        ->send({"GET", server_->url("/content?size=" + std::to_string(size)), {}, ""}, 64 << 20)
        .body;
  }

  std::vector<Request> server_log(const std::string& stream = "") {
    const auto answer =
        http_->send({"GET", server_->url("/log?s=" + session_ + stream), {}, ""}, 16 << 20);
    std::vector<Request> log;
    for (const auto& entry : nlohmann::json::parse(answer.body)) {
      EXPECT_EQ(entry["method"], "GET");
      EXPECT_EQ(entry["agent"], kAgent);
      EXPECT_EQ(entry["encoding"], "identity");
      if (entry["start"].is_null()) {
        ADD_FAILURE() << "a request without a plain range: " << entry.dump();
        continue;
      }
      log.push_back({entry["start"], entry["end"], entry["status"], entry["fault"],
                     entry["t"].is_null() ? "" : entry["t"].get<std::string>(), entry["time"],
                     entry["port"]});
      EXPECT_LE(log.back().end - log.back().start, kRange);
    }
    return log;
  }

  void expect_complete(std::uint64_t size) { expect_complete(part_, size); }

  void expect_complete(const fs::path& part, std::uint64_t size) {
    EXPECT_TRUE(read_file(saved_of(part)) == content(size)) << "the file differs from the stream";
    // The part file has its final name, and its record is gone.
    EXPECT_FALSE(fs::exists(part));
    EXPECT_FALSE(fs::exists(record_path(part)));
  }

  /// The name a part file gets once whole.
  static fs::path saved_of(const fs::path& part) { return part.parent_path() / part.stem(); }

  IntervalSet record() { return record(part_, size_); }

  /// What the record beside `part` holds; empty without one.
  static IntervalSet record(const fs::path& part, std::uint64_t size) {
    return fetch_testing::recorded(part, size, boot_identity()).value_or(IntervalSet());
  }

  /// One of the streams fetched together: its part file is NAME.part and the server logs its
  /// requests apart, as the session's stream "-NAME".
  struct Stream {
    std::string name;
    std::uint64_t size;
    std::string extra = "";
  };

  fs::path part_of(const Stream& stream) const { return folder_ / (stream.name + ".part"); }

  /// Fetches `streams` at once; a relocation gives a stream its first address again.
  void fetch_together(const std::vector<Stream>& streams) {
    std::vector<FetchJob> jobs;
    std::vector<std::unique_ptr<fetch_testing::TestSource>> sources;
    for (const Stream& s : streams) {
      const MediaLocation location{media_url(s.size, "1", s.extra, "-" + s.name), kAgent};
      sources.push_back(std::make_unique<fetch_testing::TestSource>(
          location, [this, location](const RelocateReason&) {
            ++relocations_;
            return location;
          }));
      jobs.push_back({saved_of(part_of(s)), sources.back().get(), s.size});
    }
    make_media_fetcher_for_tests(settings(), nullptr)->fetch_all(jobs);
  }

  // A fresh run completes the file asking only for what `kept` lacks.
  void expect_rerun_fetches_only_the_rest(const IntervalSet& kept) {
    new_session();
    fetch(size_, media_url(size_, "1"));
    expect_complete(size_);
    IntervalSet rest = whole(size_);
    for (const ByteRange& r : kept.ranges()) rest.remove(r.start, r.end);
    EXPECT_EQ(show(delivered(server_log())), show(rest));
  }

  static LoopbackServer* server_;
  static std::string start_failure_;
  TempFolder temp_{"indir-media"};
  const fs::path& folder_ = temp_.path();
  fs::path part_;
  std::unique_ptr<Http> http_;
  std::string session_;
  int relocations_ = 0;
  std::uint64_t size_ = 1 << 20;
};

LoopbackServer* MediaFetchTest::server_ = nullptr;
std::string MediaFetchTest::start_failure_;

TEST_F(MediaFetchTest, FetchesEveryByteOnceInBoundedRanges) {
  const std::uint64_t sizes[] = {0, 1, kRange, 11 * kRange + 12345};
  for (const std::uint64_t size : sizes) {
    SCOPED_TRACE(::testing::Message() << "size " << size);
    new_session();
    fetch(size, media_url(size, "1"));
    expect_complete(size);
    const auto log = server_log();
    EXPECT_EQ(show(delivered(log)), show(whole(size)));
    // Even pieces, never over the range size: a multiple of four requests, or one per byte.
    const std::uint64_t piece = even_piece_size(size, kRange, 4);
    EXPECT_LE(piece, kRange);
    EXPECT_EQ(log.size(), (size + piece - 1) / piece);
    for (const Request& r : log) EXPECT_LE(r.end - r.start, kRange);
    // At most four connections, each kept for piece after piece.
    std::set<int> ports;
    for (const Request& r : log) ports.insert(r.port);
    EXPECT_LE(ports.size(), 4u);
  }
}

TEST_F(MediaFetchTest, RecoversFromFaultsRefetchingOnlyWhatFailed) {
  const std::uint64_t at = kRange + 100000;  // inside the second piece
  struct {
    const char* fault;
    std::uint64_t restart_min;  // where the retry of the faulted piece may start
    std::uint64_t restart_max;
    double min_pause;  // seconds between the fault and the retry
  } cases[] = {
      // Bytes that arrived before the break are kept.
      {"reset", kRange, at, 0},
      {"cut", at, at, 0},
      {"stall", at, at, 0.9},
      // A wrong answer is not trusted at all.
      {"short", kRange, kRange, 0},
      {"long", kRange, kRange, 0},
      {"shifted", kRange, kRange, 0},
      {"gzip", kRange, kRange, 0},  // bytes at offsets must be the stream's own
      {"whole", kRange, kRange, 0},
      {"500", kRange, kRange, 0},
      {"429", kRange, kRange, 0.9},  // Retry-After: 1
      {"redirect", kRange, kRange, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    new_session();
    fs::remove(part_);
    fetch(size_,
          media_url(size_, "1", std::string("&fault=") + c.fault + "&at=" + std::to_string(at)), "",
          [](std::string_view url) { return url.find("&hop=1") != std::string_view::npos; });
    expect_complete(size_);
    const auto log = server_log();
    std::vector<Request> faulted;
    for (const Request& r : log) {
      if (!r.fault.empty()) faulted.push_back(r);
    }
    ASSERT_EQ(faulted.size(), 1u);
    // The retry is the first later request that reaches the fault's end.
    const Request* retry = nullptr;
    for (const Request& r : log) {
      if (r.time > faulted[0].time && r.end == faulted[0].end && r.fault.empty()) {
        retry = &r;
        break;
      }
    }
    ASSERT_NE(retry, nullptr);
    EXPECT_GE(retry->start, c.restart_min);
    EXPECT_LE(retry->start, c.restart_max);
    EXPECT_GE(retry->time - faulted[0].time, c.min_pause);
    // Apart from the kept bytes, every byte came once, from a clean answer.
    IntervalSet expected = whole(size_);
    expected.remove(kRange, retry->start);
    EXPECT_EQ(show(delivered(log)), show(expected));
  }
}

// The body of a lingering answer ends only at a close that never comes: once every byte of the
// piece is here, the piece is complete, and nothing of it (not even an empty range) is asked for
// again.
TEST_F(MediaFetchTest, APieceWhoseBytesAllCameIsCompleteThoughTheConnectionLingers) {
  const std::uint64_t at = kRange + 100000;  // names the second piece
  fetch(size_, media_url(size_, "1", "&fault=linger&at=" + std::to_string(at)));
  expect_complete(size_);
  const auto log = server_log();
  EXPECT_EQ(log.size(), size_ / kRange);
}

TEST_F(MediaFetchTest, ASpentAddressIsRenewedOnceForAllTransfers) {
  struct {
    const char* name;
    std::string extra;
    std::string fresh_extra;
    bool first_used;  // whether the first address reached the server
    int relocations;
  } cases[] = {
      // The first pieces come, then every transfer of token 1 gets 403.
      {"403 midway", "&fault=forbid&at=" + std::to_string(2 * kRange), "", true, 1},
      // The site has just given it, so a clock that calls it stale is wrong: the server decides,
      // and its refusal brings the fresh one.
      {"expired", "&expire=1000", "", true, 1},
      {"clock off", "&expire=1000&skewed=1", "&expire=1000&skewed=1", true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    new_session();
    fs::remove(part_);
    relocations_ = 0;
    fetch(size_, media_url(size_, "1", c.extra), media_url(size_, "2", c.fresh_extra));
    expect_complete(size_);
    EXPECT_EQ(relocations_, c.relocations);
    const auto log = server_log();
    EXPECT_EQ(show(delivered(log)), show(whole(size_)));
    bool first_used = false;
    for (const Request& r : log) {
      EXPECT_TRUE(r.token == "1" || r.status == 206) << "the fresh address was refused";
      first_used = first_used || r.token == "1";
    }
    EXPECT_EQ(first_used, c.first_used);
  }
}

TEST_F(MediaFetchTest, GivesUpWithAReasonAndKeepsWhatArrivedForTheNextRun) {
  const auto never = [](std::string_view) { return false; };
  const auto always = [](std::string_view) { return true; };
  const std::string third_piece = "&at=" + std::to_string(2 * kRange + 5);
  struct {
    const char* name;
    std::string extra;
    std::function<bool(std::string_view)> allowed;
    bool site_error;
    std::string reason;
    int relocations;
    std::uint64_t kept_min;  // bytes that must be on record
  } cases[] = {
      {"server error every time", "&fault=500&times=1000" + third_piece, nullptr, false,
       "video sunucusu 2 saniyedir hiçbir parça vermedi (son hata: " + server_host() +
           " parçayı vermedi (HTTP 500))",
       0, 3 * kRange},
      // A byte now and then keeps no connection alive, and is no progress.
      {"a trickle every time", "&fault=trickle&times=1000" + third_piece, nullptr, false,
       "video sunucusu 2 saniyedir hiçbir parça vermedi (son hata: " + server_host() +
           " ile bağlantı 1 saniyede 16 KB bile getirmedi)",
       0, 2 * kRange},  // the fourth piece trickles too
      {"forbidden whatever the address", "&fault=forbid&at=0", nullptr, true,
       "yeni adresler de işe yaramadı", 3, 0},
      {"redirect elsewhere", "&fault=redirect" + third_piece, never, true,
       "izin verilmeyen bir adrese yönlendirdi (" + server_host() + ")", 0, 0},
      {"redirect to plain http", "&fault=redirect_http" + third_piece, always, true,
       "güvenli olmayan bir adrese yönlendirdi", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    new_session();
    fs::remove(part_);
    relocations_ = 0;
    const std::string url = media_url(size_, "1", c.extra);
    const auto started = std::chrono::steady_clock::now();
    try {
      fetch(size_, url, url, c.allowed);
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(dynamic_cast<const SiteError*>(&e) != nullptr, c.site_error) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_EQ(relocations_, c.relocations);

    // What arrived is recorded; another run fetches the rest and nothing more.
    const IntervalSet kept = record();
    EXPECT_GE(kept.size(), c.kept_min);
    expect_rerun_fetches_only_the_rest(kept);
  }
}

TEST_F(MediaFetchTest, ResumesOnlyFromARecordItCanTrust) {
  const std::string stream = content(size_);
  const std::string good_start = stream.substr(0, kRange);
  const std::string junk(size_, 'j');
  IntervalSet first_range;
  first_range.add(0, kRange);
  enum class Then { kNothing, kShortenPart, kRemovePart };
  struct {
    const char* name;
    std::string part;
    std::string record;  // "bound": one for the part file, vouching for its first range
    Then then;
    std::uint64_t first_fetched;
  } cases[] = {
      {"trusted: only the rest", good_start + junk, "bound", Then::kNothing, kRange},
      {"no record", good_start, "", Then::kNothing, 0},
      {"malformed record", good_start, "indir ranges 2\ntotal 5\n", Then::kNothing, 0},
      {"record of another size", good_start, "indir ranges 2\ntotal 7\n0 7\nend\n", Then::kNothing,
       0},
      {"part file shorter than the record", good_start, "bound", Then::kShortenPart, 0},
      {"no part file", good_start, "bound", Then::kRemovePart, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    new_session();
    fs::remove(part_);
    fs::remove(fs::path(part_) += ".ranges");
    write_file(part_, c.part);
    if (c.record == "bound") {
      fetch_testing::write_bound_record(part_, size_, first_range, boot_identity());
    } else if (!c.record.empty()) {
      write_file(fs::path(part_) += ".ranges", c.record);
    }
    if (c.then == Then::kShortenPart) fs::resize_file(part_, 1000);
    if (c.then == Then::kRemovePart) fs::remove(part_);
    fetch(size_, media_url(size_, "1"));
    expect_complete(size_);
    IntervalSet expected = whole(size_);
    expected.remove(0, c.first_fetched);
    EXPECT_EQ(show(delivered(server_log())), show(expected));
  }
}

#ifndef _WIN32
// Needs fork(): the driver's part in it is none, the core's is the same on every system.
TEST_F(MediaFetchTest, KilledAtAnyMomentLeavesAStateToResumeFrom) {
  size_ = 8 << 20;
  // Slow enough to be caught midway: about two seconds in all, records every second.
  const std::string paced = media_url(size_, "1", "&pace=1000000");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    try {
      fetch(size_, paced);
      _exit(0);
    } catch (...) {
      _exit(1);
    }
  }
  // Kill it once some progress is on record: a checkpoint may be under way.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (record().size() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the fetch ended before it could be killed";

  const IntervalSet kept = record();
  EXPECT_GT(kept.size(), 0u);
  EXPECT_LT(kept.size(), size_);
  expect_rerun_fetches_only_the_rest(kept);
}
#endif

TEST_F(MediaFetchTest, FetchesTwoStreamsAtOnceOverTheSameConnections) {
  const std::vector<Stream> streams = {{"a", 11 * kRange + 12345}, {"b", 3 * kRange + 7}};
  fetch_together(streams);
  std::set<int> ports;
  std::vector<std::vector<Request>> logs;
  for (const Stream& s : streams) {
    SCOPED_TRACE(s.name);
    expect_complete(part_of(s), s.size);
    logs.push_back(server_log("-" + s.name));
    EXPECT_EQ(show(delivered(logs.back())), show(whole(s.size)));
    for (const Request& r : logs.back()) ports.insert(r.port);
  }
  EXPECT_LE(ports.size(), 4u);
  // Neither waits for the other to end: each starts no later than the other's last request (in
  // the same moment when the short stream's last piece goes out in the first round).
  EXPECT_LE(logs[0].front().time, logs[1].back().time);
  EXPECT_LE(logs[1].front().time, logs[0].back().time);
}

TEST_F(MediaFetchTest, OneStreamFailingStopsBothAndEachResumesFromItsRecord) {
  const Stream slow = {"a", 8 << 20, "&pace=250000"};  // about eight seconds even alone
  const std::string third_piece = "&at=" + std::to_string(2 * kRange + 5);
  struct {
    const char* name;
    std::string b_extra;
    bool site_error;
    std::string reason;
    std::uint64_t a_kept_min;
    std::uint64_t b_kept_min;
  } cases[] = {
      {"server error every time", "&fault=500&times=1000" + third_piece, false,
       "parçayı vermedi (HTTP 500)", 1, 3 * kRange},
      {"forbidden whatever the address", "&fault=forbid" + third_piece, true,
       "yeni adresler de işe yaramadı", 0, kRange},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    new_session();
    const std::vector<Stream> streams = {slow, {"b", size_, c.b_extra}};
    for (const Stream& s : streams) fs::remove(part_of(s));
    const auto started = std::chrono::steady_clock::now();
    try {
      fetch_together(streams);
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(dynamic_cast<const SiteError*>(&e) != nullptr, c.site_error) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    const IntervalSet kept[] = {record(part_of(streams[0]), streams[0].size),
                                record(part_of(streams[1]), streams[1].size)};
    EXPECT_TRUE(fs::exists(fs::path(part_of(streams[0])) += ".ranges"));
    EXPECT_GE(kept[0].size(), c.a_kept_min);
    EXPECT_LT(kept[0].size(), streams[0].size);
    EXPECT_GE(kept[1].size(), c.b_kept_min);

    // Both again without faults: each asks only for what its record lacks.
    new_session();
    fetch_together({{"a", streams[0].size}, {"b", streams[1].size}});
    for (std::size_t i = 0; i < 2; ++i) {
      SCOPED_TRACE(streams[i].name);
      expect_complete(part_of(streams[i]), streams[i].size);
      IntervalSet rest = whole(streams[i].size);
      for (const ByteRange& r : kept[i].ranges()) rest.remove(r.start, r.end);
      EXPECT_EQ(show(delivered(server_log("-" + streams[i].name))), show(rest));
    }
  }
}

// The driver is kept from one stream to the next, over a whole playlist: what it holds must not
// grow with the number of ranges it has fetched. A quarter of the ranges first, then the rest,
// over addresses as long as the site's.
TEST_F(MediaFetchTest, MemoryStaysFlatOverThousandsOfRanges) {
  MediaFetchSettings tiny = settings();
  tiny.range_size = 64;
  auto fetcher = make_media_fetcher_for_tests(tiny, nullptr);
  const std::string long_address = "&pad=" + std::string(1500, 'p');
  const auto fetch_ranges = [&](const Stream& stream) {
    const MediaLocation location{media_url(stream.size, "1", long_address, "-" + stream.name),
                                 kAgent};
    fetch_testing::TestSource source(location, [&](const RelocateReason&) { return location; });
    fetcher->fetch({saved_of(part_of(stream)), &source, stream.size});
  };
  const Stream quarter = {"a", 1000 * tiny.range_size};
  const Stream rest = {"b", 3000 * tiny.range_size};
  fetch_ranges(quarter);
  const std::int64_t at_quarter = process_memory();
  fetch_ranges(rest);
  const std::int64_t at_end = process_memory();

  ASSERT_GT(at_quarter, 0);
  EXPECT_LT(at_end - at_quarter, 1 << 20)
      << "grew from " << at_quarter << " to " << at_end << " bytes over 3000 ranges";
  for (const Stream& s : {quarter, rest}) expect_complete(part_of(s), s.size);
  EXPECT_EQ(server_log("-b").size(), 3000u);
}

TEST_F(MediaFetchTest, AnUnwritableFileIsAStorageError) {
  part_ = folder_ / "missing-folder" / "video.mp4.part";
  EXPECT_THROW(fetch(size_, media_url(size_, "1")), StorageError);
}

#ifndef _WIN32
/// The lines of `log` once it has `count` of them, or what it has after ten seconds. nginx logs
/// a request only once it has sent the answer, so its log may trail what the client saw.
std::vector<std::string> lines_once_there(const fs::path& log, std::size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  for (;;) {
    std::vector<std::string> lines;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    if (lines.size() >= count || std::chrono::steady_clock::now() > deadline) return lines;
    std::this_thread::sleep_for(10ms);
  }
}

// The site offers HTTP/2, which would carry every range over one connection, paced as one. The
// engine keeps to HTTP/1.1, so four transfers are four connections. (WinHTTP speaks HTTP/2 only
// when asked, and the Windows test runs have no nginx.)
TEST(MediaFetchHttpVersion, TakesFourHttp11ConnectionsFromAServerOfferingHttp2) {
  std::string failure;
  std::unique_ptr<LoopbackServer> server(start_suite_server("nginx_test_server.py", failure));
  ASSERT_NE(server, nullptr) << failure;
  const std::uint64_t size = 16 * kRange;
  std::string stream(size, '\0');
  for (std::size_t i = 0; i < stream.size(); ++i) stream[i] = static_cast<char>(i * 7 % 251);
  write_file(server->folder() / "www" / "stream.bin", stream);
  TempFolder temp("indir-media");
  MediaFetchSettings settings;
  settings.ca_file = server->ca_file();
  settings.range_size = kRange;
  fetch_testing::TestSource source({server->url("/stream.bin"), kAgent}, nullptr);
  make_media_fetcher_for_tests(settings, nullptr)->fetch({temp / "stream", &source, size});
  EXPECT_TRUE(read_file(temp / "stream") == stream) << "the file differs from the stream";

  // Each line: CONNECTION PROTOCOL STATUS BYTES "RANGE".
  const std::size_t requests = size / even_piece_size(size, kRange, 4);
  std::set<std::string> connections;
  const auto lines = lines_once_there(server->folder() / "access.log", requests);
  EXPECT_EQ(lines.size(), requests);
  for (const std::string& line : lines) {
    std::istringstream fields(line);
    std::string connection, protocol, status;
    fields >> connection >> protocol >> status;
    EXPECT_EQ(protocol + " " + status, "HTTP/1.1 206") << line;
    connections.insert(connection);
  }
  EXPECT_EQ(connections.size(), 4u);
}
#endif

}  // namespace
}  // namespace indir
