// indir_bench_fetch URL OUTPUT_FILE [URL OUTPUT_FILE]... CA_FILE [CONNECTIONS]
//
// Drives the program's own media download directly against a loopback server, so that
// bench/run.sh can time it beside other download tools. It learns each size the way the program
// does (the engine's first request, for byte 0), fetches into OUTPUT_FILE.part and renames it
// when whole.
// Two or more streams (a picture and its sound) are fetched at once over the same connections,
// as the program fetches a pair.

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/errors.h"
#include "fetch/companion_files.h"
#include "fetch/media_fetch.h"
#include "fetch/media_fetch_testing.h"

namespace indir {
namespace {

constexpr int kDefaultConnections = 4;
constexpr std::string_view kUserAgent = "indir-bench";

struct Stream {
  std::string url;
  std::filesystem::path output;
};

struct Arguments {
  std::vector<Stream> streams;
  std::string ca_file;
  int connections = kDefaultConnections;
};

/// A stream on loopback: its address never expires, so moving on means asking the same place
/// again.
class LoopbackSource : public LocationSource {
 public:
  explicit LoopbackSource(std::string url) : location_{std::move(url), std::string(kUserAgent)} {}
  MediaLocation location() override { return location_; }
  std::optional<std::uint64_t> stated_size() override { return std::nullopt; }
  std::uint64_t largest_size() override { return ~std::uint64_t{0}; }
  MediaLocation renew(const RelocateReason&) override { return location_; }

 private:
  MediaLocation location_;
};

/// Fetches every stream into OUTPUT (all at once when there are several), each size learned
/// first and each part file removed first, so that every timed run downloads everything instead
/// of resuming what a previous run left.
void run(const Arguments& args) {
  MediaFetchSettings settings;
  settings.ca_file = args.ca_file;
  settings.connections = args.connections;
  const auto fetcher = make_media_fetcher_for_tests(settings, nullptr);
  std::vector<std::unique_ptr<LoopbackSource>> sources;
  std::vector<FetchJob> jobs;
  for (const Stream& stream : args.streams) {
    sources.push_back(std::make_unique<LoopbackSource>(stream.url));
    remove_download(stream.output);
    jobs.push_back({stream.output, sources.back().get(), fetcher->size_of(*sources.back())});
  }
  fetcher->fetch_all(jobs);
}

bool parse_connections(std::string_view text, int& connections) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), connections);
  return error == std::errc() && end == text.data() + text.size() && connections >= 1;
}

/// URL OUTPUT pairs and CA_FILE make an odd count of words; CONNECTIONS after them an even one.
bool parse_arguments(int argc, char** argv, Arguments& args) {
  std::vector<std::string_view> words(argv + 1, argv + argc);
  if (words.size() % 2 == 0) {
    if (words.empty() || !parse_connections(words.back(), args.connections)) return false;
    words.pop_back();
  }
  if (words.size() < 3) return false;
  args.ca_file = words.back();
  words.pop_back();
  for (std::size_t i = 0; i < words.size(); i += 2) {
    args.streams.push_back({std::string(words[i]), std::filesystem::path(words[i + 1])});
  }
  return true;
}

}  // namespace
}  // namespace indir

int main(int argc, char** argv) {
  indir::Arguments args;
  if (!indir::parse_arguments(argc, argv, args)) {
    std::cerr << "usage: indir_bench_fetch URL OUTPUT_FILE [URL OUTPUT_FILE]... CA_FILE "
                 "[CONNECTIONS]\n";
    return 2;
  }
  try {
    indir::run(args);
  } catch (const indir::Error& error) {
    std::cerr << "Hata oluştu: " << error.what() << "\n";
    return 1;
  } catch (const std::exception& error) {
    std::cerr << "Hata oluştu: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
