/*
 * Judges an answer to a ranged request from its status, headers and length, without touching the
 * body. take() collects header values one at a time, and check_answer() then tests them in a fixed
 * order where the first mismatch settles the verdict.
 */
#include "fetch/range_answer.h"

#include <utility>

#include "base/text.h"
#include "net/media_address.h"

namespace indir {
namespace {

AnswerCheck refuse(std::string reason) { return {BodyVerdict::kRefuse, std::move(reason)}; }

}  // namespace

void AnswerHeaders::take(std::string_view name, std::string_view value) {
  if (name == "content-range") content_range = value;
  if (name == "retry-after") retry_after = value;
  if (name == "location") location = value;
  if (name == "content-encoding") content_encoding = ascii_lower(value);
}

AnswerCheck check_answer(const AnswerStatus& answer, const AnswerHeaders& headers, ByteRange asked,
                         std::uint64_t total) {
  const long status = answer.status;
  if (status == 200) return refuse("sunucu istenen aralığı değil bütün dosyayı gönderdi");
  if (status < 200 || status >= 300) return {BodyVerdict::kDiscard, ""};
  if (status != 206) {
    return refuse("sunucu aralık yerine HTTP " + std::to_string(status) + " yanıtı verdi");
  }
  // Offsets count the stream's own bytes: an encoded body would land in the wrong places.
  if (!headers.content_encoding.empty() && headers.content_encoding != "identity") {
    return refuse("sunucu parçayı " + headers.content_encoding + " ile sıkıştırarak gönderdi");
  }
  // ByteRange ends one past its last byte while Content-Range names the last byte itself, so [0,
  // 100) of 500 bytes must come back as 0-99/500. A missing or malformed header parses to nothing,
  // which never equals `expected` and is refused too.
  const ContentRange expected{asked.start, asked.end - 1, total};
  if (parse_content_range(headers.content_range) != expected) {
    return refuse("sunucunun bildirdiği aralık (" + headers.content_range +
                  ") istenenle uyuşmuyor");
  }
  if (answer.length && *answer.length != asked.size()) {
    return refuse("sunucunun bildirdiği parça uzunluğu (" + std::to_string(*answer.length) +
                  " bayt) istenenle uyuşmuyor");
  }
  return {BodyVerdict::kWrite, ""};
}

}  // namespace indir
