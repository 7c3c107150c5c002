// indir_bench_fetch URL OUTPUT_FILE [URL OUTPUT_FILE]... CA_FILE [CONNECTIONS]
//
// Drives the program's own media download directly against a loopback server, so that
// bench/run.sh can time it beside other download tools. It learns each size the way the program
// does (one `Range: bytes=0-0` request), fetches into OUTPUT_FILE.part and renames it when whole.
// Two or more streams (a picture and its sound) are fetched at once over the same connections,
// as the program fetches a pair.

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/errors.h"
#include "fetch/companion_files.h"
#include "fetch/media_fetch.h"
#include "fetch/media_fetch_testing.h"
#include "os/http.h"

namespace indir {
namespace {

constexpr int kDefaultConnections = 4;
constexpr std::string_view kUserAgent = "indir-bench";
// Room for an error page, so that a refusal is reported by its status.
constexpr std::size_t kMaxSizeAnswer = 64 * 1024;

struct Stream {
  std::string url;
  std::filesystem::path output;
};

struct Arguments {
  std::vector<Stream> streams;
  std::string ca_file;
  int connections = kDefaultConnections;
};

/// The total after the slash of "bytes 0-0/TOTAL"; throws SiteError when there is none.
std::uint64_t total_from_content_range(std::string_view value) {
  const auto slash = value.rfind('/');
  std::uint64_t total = 0;
  if (slash != std::string_view::npos) {
    const char* first = value.data() + slash + 1;
    const char* last = value.data() + value.size();
    const auto [end, error] = std::from_chars(first, last, total);
    if (error == std::errc() && end == last && end != first) return total;
  }
  throw SiteError("sunucu dosyanın boyunu bildirmedi (Content-Range: " + std::string(value) + ")");
}

/// The size of the file at `url`, asked with a one-byte range as the program does.
std::uint64_t learn_size(const std::string& url, const std::string& ca_file) {
  const auto http = make_http_for_tests(ca_file);
  HttpRequest request;
  request.url = url;
  request.headers = {{"Range", "bytes=0-0"}, {"User-Agent", std::string(kUserAgent)}};
  const HttpResponse response = http->send(request, kMaxSizeAnswer);
  if (response.status != 206) {
    throw SiteError("sunucu bayt aralığı isteğine " + std::to_string(response.status) +
                    " ile yanıt verdi");
  }
  return total_from_content_range(response.header("content-range"));
}

/// The job for one stream: its size asked first, its part file removed, so that each timed run
/// downloads everything instead of resuming what a previous run left.
FetchJob make_job(const Stream& stream, const std::string& ca_file) {
  const std::uint64_t total = learn_size(stream.url, ca_file);
  const std::filesystem::path part = part_path(stream.output);
  std::filesystem::remove(part);
  const MediaLocation location{stream.url, std::string(kUserAgent)};
  // A loopback address never expires: moving on means asking the same place again.
  const auto relocate = [location](const RelocateReason&) { return location; };
  return {part, total, location, relocate};
}

/// Fetches every stream into OUTPUT.part (all at once when there are several), then renames each
/// to OUTPUT.
void run(const Arguments& args) {
  std::vector<FetchJob> jobs;
  for (const Stream& stream : args.streams) jobs.push_back(make_job(stream, args.ca_file));
  MediaFetchSettings settings;
  settings.ca_file = args.ca_file;
  settings.connections = args.connections;
  const auto fetcher = make_media_fetcher_for_tests(settings, nullptr);
  if (jobs.size() == 1) {
    fetcher->fetch(jobs.front());
  } else {
    fetcher->fetch_all(jobs);
  }
  for (const Stream& stream : args.streams) {
    std::error_code error;
    std::filesystem::rename(part_path(stream.output), stream.output, error);
    if (error) {
      throw StorageError(stream.output.string() + " adıyla kaydedilemedi: " + error.message());
    }
  }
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
