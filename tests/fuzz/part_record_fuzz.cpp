// The resume record left beside a part file: any text may be there after a crash or an edit.
// The input is "TOTAL\nBOOT\n" followed by the record, so that the record can name the same size
// and machine start as the download that reads it.

#include <charconv>
#include <string>

#include "fetch/part_file.h"
#include "tests/fuzz/fuzz_support.h"

using namespace indir;

namespace {

std::string_view take_line(std::string_view& text) {
  const auto end = text.find('\n');
  const std::string_view line = text.substr(0, end);
  text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input = fuzz::as_text(data, size);
  const std::string_view total_text = take_line(input);
  std::uint64_t total = 0;
  std::from_chars(total_text.data(), total_text.data() + total_text.size(), total);
  const std::string_view boot = take_line(input);
  const auto record = parse_record(input, total, boot);
  if (!record) return 0;
  fuzz::check(record->done.end() <= total, "trusted ranges lie within the stream");
  std::uint64_t previous_end = 0;
  for (const ByteRange& range : record->done.ranges()) {
    fuzz::check(range.start < range.end, "ranges are not empty");
    fuzz::check(previous_end == 0 || range.start > previous_end, "ranges ascend apart");
    previous_end = range.end;
  }
  // What the record trusts, written again, reads the same, under this start and with none.
  fuzz::check(parse_record(format_record(total, *record, boot), total, boot) == record,
              "the record survives a rewrite");
  fuzz::check(parse_record(format_record(total, *record, ""), total, "") == record,
              "a synced record survives a rewrite");
  return 0;
}
