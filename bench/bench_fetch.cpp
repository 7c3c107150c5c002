// indir_bench_fetch URL OUTPUT_FILE CA_FILE [CONNECTIONS]
//
// Drives the program's own media download directly against a loopback server, so that
// bench/run.sh can time it beside other download tools. It learns the size the way the program
// does (one `Range: bytes=0-0` request), fetches into OUTPUT_FILE.part and renames it when whole.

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

#include "base/errors.h"
#include "fetch/media_fetch.h"
#include "fetch/media_fetch_curl.h"
#include "os/curl/http_curl.h"
#include "os/http.h"

namespace indir {
namespace {

constexpr int kDefaultConnections = 4;
constexpr std::string_view kUserAgent = "indir-bench";
// Room for an error page, so that a refusal is reported by its status.
constexpr std::size_t kMaxSizeAnswer = 64 * 1024;

struct Arguments {
  std::string url;
  std::filesystem::path output;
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

/// Fetches the whole file into OUTPUT.part, then renames it to OUTPUT.
void run(const Arguments& args) {
  const std::uint64_t total = learn_size(args.url, args.ca_file);
  std::filesystem::path part = args.output;
  part += ".part";
  // Each timed run must download everything, not resume what a previous run left.
  std::filesystem::remove(part);

  const MediaLocation location{args.url, std::string(kUserAgent)};
  // A loopback address never expires: moving on means asking the same place again.
  const auto relocate = [&location](const RelocateReason&) { return location; };
  MediaFetchSettings settings;
  settings.ca_file = args.ca_file;
  settings.connections = args.connections;
  const auto fetcher = make_media_fetcher_for_tests(settings, nullptr);
  fetcher->fetch({part, total, location, relocate});

  std::error_code error;
  std::filesystem::rename(part, args.output, error);
  if (error) throw StorageError(args.output.string() + " adıyla kaydedilemedi: " + error.message());
}

bool parse_arguments(int argc, char** argv, Arguments& args) {
  if (argc < 4 || argc > 5) return false;
  args.url = argv[1];
  args.output = argv[2];
  args.ca_file = argv[3];
  if (argc == 5) {
    const std::string_view text = argv[4];
    const auto [end, error] =
        std::from_chars(text.data(), text.data() + text.size(), args.connections);
    if (error != std::errc() || end != text.data() + text.size() || args.connections < 1) {
      return false;
    }
  }
  return true;
}

}  // namespace
}  // namespace indir

int main(int argc, char** argv) {
  indir::Arguments args;
  if (!indir::parse_arguments(argc, argv, args)) {
    std::cerr << "usage: indir_bench_fetch URL OUTPUT_FILE CA_FILE [CONNECTIONS]\n";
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
