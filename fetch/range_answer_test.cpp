/*
 * Checks which answers to a ranged request may be written, and which headers are kept for that
 * decision. The table starts from one fitting answer and changes a single aspect in most rows, so
 * that a refusal can be traced to its cause.
 */
#include "fetch/range_answer.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace indir {
namespace {

// The range [100, 200) has to come back as "bytes 100-199/5000", because the header's last byte is
// inclusive.
TEST(RangeAnswerTest, WritesOnlyExactlyTheRangeAsked) {
  const ByteRange asked{100, 200};  // of a stream of 5000 bytes
  // The fields follow their order in AnswerHeaders: range, encoding, Retry-After, location.
  const AnswerHeaders good{"bytes 100-199/5000", "", "", ""};
  struct {
    const char* name;
    AnswerStatus status;
    AnswerHeaders headers;
    BodyVerdict verdict;
    std::string refusal;
  } cases[] = {
      {"the range itself", {206, 100}, good, BodyVerdict::kWrite, ""},
      {"length untold", {206, std::nullopt}, good, BodyVerdict::kWrite, ""},
      {"identity said aloud",
       {206, 100},
       {"bytes 100-199/5000", "identity", "", ""},
       BodyVerdict::kWrite,
       ""},
      {"an error page", {500, 20}, {}, BodyVerdict::kDiscard, ""},
      {"a redirect", {302, 0}, {"", "", "", "https://x/"}, BodyVerdict::kDiscard, ""},
      {"forbidden", {403, 9}, {}, BodyVerdict::kDiscard, ""},
      {"the whole file",
       {200, 5000},
       {},
       BodyVerdict::kRefuse,
       "sunucu istenen aralığı değil bütün dosyayı gönderdi"},
      {"another success",
       {204, 0},
       good,
       BodyVerdict::kRefuse,
       "sunucu aralık yerine HTTP 204 yanıtı verdi"},
      {"compressed",
       {206, 100},
       {"bytes 100-199/5000", "gzip", "", ""},
       BodyVerdict::kRefuse,
       "sunucu parçayı gzip ile sıkıştırarak gönderdi"},
      {"shifted",
       {206, 100},
       {"bytes 101-200/5000", "", "", ""},
       BodyVerdict::kRefuse,
       "sunucunun bildirdiği aralık (bytes 101-200/5000) istenenle uyuşmuyor"},
      {"another size",
       {206, 100},
       {"bytes 100-199/5001", "", "", ""},
       BodyVerdict::kRefuse,
       "sunucunun bildirdiği aralık (bytes 100-199/5001) istenenle uyuşmuyor"},
      {"no Content-Range",
       {206, 100},
       {},
       BodyVerdict::kRefuse,
       "sunucunun bildirdiği aralık () istenenle uyuşmuyor"},
      {"length unlike the range",
       {206, 99},
       good,
       BodyVerdict::kRefuse,
       "sunucunun bildirdiği parça uzunluğu (99 bayt) istenenle uyuşmuyor"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Compares verdict and reason together, so a row refused by the wrong check fails too. The 204
    // row has a fitting Content-Range and is refused for its status alone.
    EXPECT_EQ(check_answer(c.status, c.headers, asked, 5000), (AnswerCheck{c.verdict, c.refusal}));
  }
}

// Names are matched exactly, so "Location" with a capital must not replace the value stored under
// "location", and a header without a field of its own leaves no trace.
TEST(RangeAnswerTest, KeepsTheHeadersItReads) {
  AnswerHeaders headers;
  headers.take("content-range", "bytes 0-9/10");
  headers.take("content-encoding", "GZip");  // compared in lower case
  headers.take("retry-after", "3");
  headers.take("location", "/next?a=B");  // kept as it came
  headers.take("content-type", "video/mp4");
  headers.take("Location", "ignored: names arrive in lower case");
  EXPECT_EQ(headers.content_range, "bytes 0-9/10");
  EXPECT_EQ(headers.content_encoding, "gzip");
  EXPECT_EQ(headers.retry_after, "3");
  EXPECT_EQ(headers.location, "/next?a=B");
}

}  // namespace
}  // namespace indir
