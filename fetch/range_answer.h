#pragma once

// The check that an answer to a ranged request is exactly the range asked for, before a byte of
// it is written at the range's offset. Pure functions of what the transport read; nothing blocks
// or throws.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fetch/byte_ranges.h"

namespace indir {

/// What to do with the body of an answer.
enum class BodyVerdict {
  kWrite,    ///< the asked range itself: write it at its offset
  kDiscard,  ///< an error or redirect page: read a little of it, keep nothing
  kRefuse,   ///< claims to be media but is not the asked range: stop the transfer
};

/// The verdict, with the Turkish reason of a refusal (empty otherwise).
struct AnswerCheck {
  BodyVerdict verdict = BodyVerdict::kDiscard;
  std::string refusal;
  bool operator==(const AnswerCheck&) const = default;
};

/// The headers of an answer that the engine reads; the others are ignored.
struct AnswerHeaders {
  std::string content_range;
  std::string content_encoding;  ///< in lower case
  std::string retry_after;
  std::string location;

  /// Keeps `value` when `name` (in lower case) is one of the above.
  void take(std::string_view name, std::string_view value);
};

/// The status line and length of an answer, as the transport knows them.
struct AnswerStatus {
  long status = 0;                      ///< 0 when no answer came
  std::optional<std::uint64_t> length;  ///< Content-Length, when the server told it
};

/// Whether the body of an answer with `status` and `headers` may be written for the range
/// `asked` of a stream of `total` bytes.
AnswerCheck check_answer(const AnswerStatus& status, const AnswerHeaders& headers, ByteRange asked,
                         std::uint64_t total);

/// Why an answer is refused whose body runs past the range asked for.
inline constexpr std::string_view kLongerThanAsked = "sunucu istenenden uzun bir parça gönderdi";

}  // namespace indir
