// A media server's Content-Range and the check that an answer is exactly the range asked for.

#include <string>

#include "fetch/range_answer.h"
#include "net/media_address.h"
#include "tests/fuzz/fuzz_support.h"

using namespace indir;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view value = fuzz::as_text(data, size);
  AnswerHeaders headers;
  // The headers get the same raw text that is parsed below, so check_answer and
  // parse_content_range are tested against each other on one input.
  headers.take("content-range", value);
  const auto range = parse_content_range(value);
  if (!range) {
    // No range asked for can match a value that does not parse.
    const AnswerCheck check = check_answer({206, std::nullopt}, headers, {0, 1}, 1);
    fuzz::check(check.verdict == BodyVerdict::kRefuse, "an unreadable range is refused");
    return 0;
  }
  // The strict bound on last also keeps the last + 1 below from wrapping, since last is then under
  // the largest value its type holds.
  fuzz::check(range->first <= range->last && range->last < range->total,
              "a parsed range lies within the stated size");
  const std::string written = "bytes " + std::to_string(range->first) + "-" +
                              std::to_string(range->last) + "/" + std::to_string(range->total);
  fuzz::check(parse_content_range(written) == range, "the canonical form reads the same");
  // The header's last byte is inclusive while ByteRange's end is exclusive: "bytes 0-99/200"
  // becomes {0, 100}.
  const ByteRange asked{range->first, range->last + 1};
  fuzz::check(check_answer({206, asked.size()}, headers, asked, range->total).verdict ==
                  BodyVerdict::kWrite,
              "the range it names is accepted");
  // Both ends move by one, so the length stays equal and cannot give the mismatch away. For "bytes
  // 0-99/100" the range asked for is {1, 101} with a total of 101, which still fits that total.
  const ByteRange shifted{asked.start + 1, asked.end + 1};
  fuzz::check(check_answer({206, std::nullopt}, headers, shifted, range->total + 1).verdict ==
                  BodyVerdict::kRefuse,
              "another range is refused");
  return 0;
}
