#pragma once

// What every HTTP backend (curl/, win32/) shares, so the program reads and behaves the same on
// every system: the connect timeout, the Turkish description of each kind of failure, reading a
// header line, and where the pieces of a body go. Portable: no system call.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "os/http.h"

namespace indir {

/// How much of a refused answer's body fetch() keeps for its error message.
constexpr std::size_t kErrorBodyCap = 64 * 1024;

/// The kind of a transfer's failure, in terms each backend maps its own codes to.
enum class FailureKind {
  kHostNotFound,
  kProxyNotFound,
  kConnectFailed,
  kUntrustedCertificate,
  kSecureChannel,
  kCaListUnreadable,
  kBroken,
  kClosedWithoutAnswer,
  kUnintelligible,
  kBadCompression,
  kNotHttps,
  kBadAddress,
  kOutOfMemory,
  kTimedOut,
  kConnectTimedOut,  ///< no connection, secure handshake included, within the connect deadline
  kOther,
};

/// What another attempt may do for a failure.
enum class FailureScope {
  kPassing,   ///< may well succeed: a broken transfer, a stall, a server's hiccup
  kNoAnswer,  ///< nothing answered at all: no name, no connection, no handshake in time
  kLasting,   ///< cannot change: an untrusted certificate, a malformed address, ...
};

/// The scope of a failure of `failure`.
FailureScope failure_scope(FailureKind failure);

/// Throws the NetworkError that fits `failure` with `text`: NoAnswer, LastingNetworkError, or
/// NetworkError itself.
[[noreturn]] void throw_failure(FailureKind failure, const std::string& text);

/// Turkish description of a transfer to `url` that failed as `failure`, without the backend's
/// own detail (the caller appends it). kTimedOut gets a generic text: the caller knows better.
std::string transfer_failure_text(FailureKind failure, std::string_view url);

/// "`host` could not be reached within `seconds`", for a connect timeout.
std::string connect_timeout_text(std::string_view host, long seconds);

/// "`host` did not answer within `seconds`", for a request past its whole deadline.
std::string answer_timeout_text(std::string_view host, long seconds);

/// "`host` brought less than `bytes` in `seconds`", for a transfer too slow to count as moving.
std::string slow_text(std::string_view host, long seconds, std::size_t bytes);

/// "`host` has sent nothing for `seconds`", for a transfer that stopped moving.
std::string stall_text(std::string_view host, long seconds);

/// A received header line as its name in lower case and its trimmed value; nothing for a status
/// line or the blank line that ends the headers.
std::optional<std::pair<std::string, std::string>> parse_header_line(std::string_view line);

/// Why a transfer is cut short from our side.
enum class BodyStop { kNone, kTooLarge, kSinkRefused, kErrorBodyFull };

/// Routes a piece of an answer with `status`: to `sink` when it is set (fetch()) and the status is
/// 2xx, otherwise onto `body` up to `limit` bytes. Returns why the transfer must stop, or kNone.
/// What the sink throws comes through.
BodyStop route_body(const BodySink* sink, long status, std::size_t limit, std::string& body,
                    const char* data, std::size_t size);

/// Throws NetworkError for a transfer to `url` cut short by `stop`, unless the stop lost nothing
/// the caller wants (kErrorBodyFull) or there was none (kNone).
void throw_for_stop(BodyStop stop, std::string_view url);

}  // namespace indir
