#include <curl/curl.h>

#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/errors.h"
#include "base/text.h"
#include "base/url.h"
#include "os/curl/curl_common.h"
#include "os/http.h"
#include "os/http_backend.h"
#include "os/interrupt.h"

namespace indir {
namespace {

struct Transfer {
  CURL* handle = nullptr;
  const BodySink* sink = nullptr;  // set for fetch()
  std::size_t body_limit = 0;      // for bodies collected in `response.body`
  HttpResponse response;
  BodyStop stop = BodyStop::kNone;
  std::exception_ptr failure;  // thrown by the sink; must not cross the C callback

  long status() const {
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    return status;
  }

  /// Routes a piece of body; false stops the transfer.
  bool take(const char* data, std::size_t size) {
    stop = route_body(sink, status(), body_limit, response.body, data, size);
    return stop == BodyStop::kNone;
  }
};

std::size_t on_body(char* data, std::size_t, std::size_t size, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  try {
    return transfer.take(data, size) ? size : 0;
  } catch (...) {
    transfer.failure = std::current_exception();
    return 0;
  }
}

std::size_t on_header(char* data, std::size_t, std::size_t size, void* user) {
  auto& headers = static_cast<Transfer*>(user)->response.headers;
  const std::string_view line(data, size);
  // A status line starts a new response (after a 100 Continue or a proxy's CONNECT answer):
  // only the last one's headers describe the body.
  if (line.starts_with("HTTP/")) {
    headers.clear();
    return size;
  }
  if (auto header = parse_header_line(line)) headers.push_back(std::move(*header));
  return size;
}

// Called by libcurl at least once a second while a transfer runs: a stop asked for by the user
// ends it there, so that the program does not wait out a slow answer before it stops.
int on_progress(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return stop_requested() != 0 ? 1 : 0;
}

using HeaderList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

HeaderList header_list(const HttpRequest& request) {
  HeaderList list(nullptr, &curl_slist_free_all);
  const auto add = [&list](const std::string& line) {
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (!grown) throw NetworkError("bellek yetmedi");
    list.release();
    list.reset(grown);
  };
  bool has_content_type = false;
  for (const auto& [name, value] : request.headers) {
    has_content_type = has_content_type || ascii_lower(name) == "content-type";
    // "Name;" is how an empty value is sent; "Name:" would remove the header.
    add(value.empty() ? name + ";" : name + ": " + value);
  }
  // Without this a POST would claim to be a form; the caller's headers decide.
  if (request.method == "POST" && !has_content_type) add("Content-Type:");
  return list;
}

class CurlHttp : public Http {
 public:
  CurlHttp(std::string ca_file, const HttpDeadlines& deadlines)
      : ca_file_(std::move(ca_file)), deadlines_(deadlines) {
    init_curl_once();
    handle_ = curl_easy_init();
    if (!handle_) throw NetworkError("ağ bağlantısı hazırlanamadı");
  }
  ~CurlHttp() override { curl_easy_cleanup(handle_); }
  CurlHttp(const CurlHttp&) = delete;
  CurlHttp& operator=(const CurlHttp&) = delete;

  HttpResponse send(const HttpRequest& request, std::size_t max_body) override {
    Transfer transfer;
    transfer.body_limit = max_body;
    return run(request, transfer);
  }

  HttpResponse fetch(const HttpRequest& request, const BodySink& sink) override {
    Transfer transfer;
    transfer.sink = &sink;
    transfer.body_limit = kErrorBodyCap;
    return run(request, transfer);
  }

 private:
  HttpResponse run(const HttpRequest& request, Transfer& transfer) {
    transfer.handle = handle_;
    const HeaderList headers = header_list(request);
    prepare(request, transfer, headers.get());
    const CURLcode code = curl_easy_perform(handle_);
    if (transfer.failure) std::rethrow_exception(transfer.failure);
    if (code == CURLE_ABORTED_BY_CALLBACK) throw_if_stopped();
    if (code != CURLE_OK) check_stop(code, transfer.stop, request.url);
    transfer.response.status = transfer.status();
    return std::move(transfer.response);
  }

  /// Throws unless the transfer ended because we had read all we wanted of an error body.
  void check_stop(CURLcode code, BodyStop stop, const std::string& url) const {
    if (code != CURLE_WRITE_ERROR || stop == BodyStop::kNone) {
      throw_failure(curl_failure_kind(handle_, code), describe(code, url));
    }
    throw_for_stop(stop, url);
  }

  void prepare(const HttpRequest& request, Transfer& transfer, curl_slist* headers) {
    // Reset keeps the open connections, so the next request can reuse one.
    curl_easy_reset(handle_);
    error_text_[0] = '\0';
    set(CURLOPT_ERRORBUFFER, error_text_);
    set(CURLOPT_URL, request.url.c_str());
    if (!set_common_options(handle_, ca_file_, deadlines_)) {
      throw NetworkError("ağ isteği hazırlanamadı");
    }
    set(CURLOPT_ACCEPT_ENCODING, "");
    set(CURLOPT_HTTPHEADER, headers);
    set(CURLOPT_HEADERFUNCTION, &on_header);
    set(CURLOPT_HEADERDATA, &transfer);
    set(CURLOPT_WRITEFUNCTION, &on_body);
    set(CURLOPT_WRITEDATA, &transfer);
    set(CURLOPT_XFERINFOFUNCTION, &on_progress);
    set(CURLOPT_NOPROGRESS, 0L);
    if (request.method == "POST") {
      set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
      set(CURLOPT_POSTFIELDS, request.body.data());
    } else {
      set(CURLOPT_HTTPGET, 1L);
    }
  }

  template <typename T>
  void set(CURLoption option, T value) {
    if (curl_easy_setopt(handle_, option, value) != CURLE_OK) {
      throw NetworkError("ağ isteği hazırlanamadı");
    }
  }

  /// Turkish description of a failed transfer to `url`, with the library's own detail.
  std::string describe(CURLcode code, const std::string& url) const {
    return curl_failure_text(handle_, code, url, error_text_, deadlines_);
  }

  CURL* handle_ = nullptr;
  std::string ca_file_;  // empty: the system's certificates
  HttpDeadlines deadlines_;
  char error_text_[CURL_ERROR_SIZE] = {};
};

}  // namespace

std::unique_ptr<Http> make_http() { return std::make_unique<CurlHttp>("", HttpDeadlines()); }

std::unique_ptr<Http> make_http_for_tests(const std::string& ca_file,
                                          const HttpDeadlines& deadlines) {
  return std::make_unique<CurlHttp>(ca_file, deadlines);
}

}  // namespace indir
