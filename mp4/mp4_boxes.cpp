/*
 * Reads and builds the length-prefixed boxes an MP4 consists of. For reading, a file is walked box
 * by box through its headers, a chosen body is loaded whole, and that body is split into children
 * or read number by number, with sizes checked before the bytes are used. Box and BoxReader only
 * hold views, so the buffer they were made from must outlive them. For writing, BoxWriter keeps
 * the start of each open box on a stack, so begin() and end() must pair up.
 */
#include "mp4/mp4_boxes.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "base/errors.h"

namespace indir {

namespace {

// Real boxes have a handful of children; a body of millions of empty ones would cost far more
// memory listed than it takes in the file.
constexpr std::size_t kMaxChildBoxes = 1 << 16;

[[noreturn]] void fail(std::string_view file, std::string_view box, std::string_view what) {
  throw MediaFormatError(std::string(file) + " bozuk: " + std::string(box) + " kutusu " +
                         std::string(what));
}

// Box types come from the file: anything outside printable ASCII is shown as '?' so that an
// error text stays readable.
std::string printable_type(std::string_view type) {
  std::string shown(type);
  for (char& c : shown) {
    // Bytes from 0x80 up are caught either way: a signed char makes them negative, below 0x20, and
    // an unsigned one puts them above 0x7e.
    if (c < 0x20 || c > 0x7e) c = '?';
  }
  return shown;
}

}  // namespace

// Copies 1 MiB at a time, so 2.5 MiB takes three reads and writes. The buffer is shared by the
// whole thread: a write() that called this function again would overwrite the piece it was handed.
void Mp4Sink::copy_from(Mp4Source& from, std::uint64_t offset, std::uint64_t size) {
  // One buffer for every copy of the thread, as copy_range() of os/file_io.h keeps its own.
  thread_local std::vector<char> buffer(1 << 20);
  while (size > 0) {
    const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(size, buffer.size()));
    from.read_at(offset, buffer.data(), piece);
    write(buffer.data(), piece);
    offset += piece;
    size -= piece;
  }
}

void BoxReader::require_items(std::uint64_t count, std::size_t item_size) const {
  // Dividing avoids the overflow that count * item_size could have. With 10 bytes left and items
  // of 4, 10 / 4 = 2, so a count of 3 fails.
  if (item_size != 0 && count > remaining() / item_size) fail("kısa");
}

void BoxReader::fail(std::string_view what) const { indir::fail(file_, box_, what); }

const char* BoxReader::take(std::size_t size) {
  if (size > remaining()) fail("kısa");
  const char* at = data_.data() + pos_;
  pos_ += size;
  return at;
}

std::vector<Box> child_boxes(std::string_view body, std::string_view file,
                             std::string_view parent) {
  std::vector<Box> boxes;
  std::size_t pos = 0;
  while (pos < body.size()) {
    if (boxes.size() == kMaxChildBoxes) fail(file, parent, "içinde çok fazla kutu var");
    const std::size_t left = body.size() - pos;
    if (left < 8) fail(file, parent, "kısa");
    const char* at = body.data() + pos;
    std::uint64_t size = read_be<4>(at);
    std::size_t header = 8;
    if (size == 1) {
      if (left < 16) fail(file, parent, "kısa");
      size = read_be<8>(at + 8);
      header = 16;
    } else if (size == 0) {
      size = left;
    }
    const std::string_view type(at + 4, 4);
    // A size of at least the header also moves `pos` forward on each pass, so the loop ends.
    // Comparing with `left` rather than adding to `pos` keeps a huge 64-bit size from wrapping.
    if (size < header || size > left) {
      fail(file, printable_type(type), "üst kutusunun dışına taşıyor");
    }
    const std::string_view whole = body.substr(pos, static_cast<std::size_t>(size));
    boxes.push_back({type, whole.substr(header), whole});
    pos += static_cast<std::size_t>(size);
  }
  return boxes;
}

const Box* find_box(const std::vector<Box>& boxes, std::string_view type) {
  for (const Box& box : boxes) {
    if (box.type == type) return &box;
  }
  return nullptr;
}

BoxHeader read_box_header(Mp4Source& source, std::uint64_t offset, std::string_view file) {
  const std::uint64_t file_size = source.size();
  // The order matters: the subtraction is unsigned and would wrap if `offset` lay past the end.
  if (offset > file_size || file_size - offset < 8) {
    throw MediaFormatError(std::string(file) + " bozuk: sonunda yarım bir kutu var");
  }
  const std::uint64_t left = file_size - offset;
  char raw[16];
  source.read_at(offset, raw, 8);
  BoxHeader header{printable_type({raw + 4, 4}), offset, read_be<4>(raw), 8};
  if (header.size == 1) {
    if (left < 16) fail(file, header.type, "kısa");
    source.read_at(offset + 8, raw + 8, 8);
    header.size = read_be<8>(raw + 8);
    header.header_size = 16;
  } else if (header.size == 0) {
    header.size = left;
  }
  // read_box_body() subtracts header_size from size and list_top_level_boxes() advances by size;
  // both rely on this lower bound.
  if (header.size < header.header_size) fail(file, header.type, "kısa");
  if (header.size > left) fail(file, header.type, "dosyanın dışına taşıyor");
  return header;
}

std::vector<BoxHeader> list_top_level_boxes(Mp4Source& source, std::string_view file) {
  std::vector<BoxHeader> boxes;
  for (std::uint64_t offset = 0; offset < source.size();) {
    boxes.push_back(read_box_header(source, offset, file));
    offset += boxes.back().size;
  }
  return boxes;
}

std::string read_box_body(Mp4Source& source, const BoxHeader& header, std::string_view file,
                          std::uint64_t limit) {
  const std::uint64_t size = header.size - header.header_size;
  // Checked before the string is allocated, so a size claimed by the file cannot ask for more than
  // `limit` bytes of memory.
  if (size > limit) fail(file, header.type, "çok büyük");
  std::string body(static_cast<std::size_t>(size), '\0');
  if (size != 0) source.read_at(header.offset + header.header_size, body.data(), body.size());
  return body;
}

void BoxWriter::begin(std::string_view type) {
  open_.push_back(out_.size());
  u32(0);
  out_.append(type.substr(0, 4));
}

void BoxWriter::begin_full(std::string_view type, std::uint8_t version, std::uint32_t flags) {
  begin(type);
  u8(version);
  append_be<3>(out_, flags);
}

// Patches the zero that begin() left as the size, counting the header too: a box closed at once
// gets 8. Needs an open box, since back() of an empty vector is undefined.
void BoxWriter::end() {
  const std::size_t start = open_.back();
  open_.pop_back();
  const std::size_t size = out_.size() - start;
  if (size > std::numeric_limits<std::uint32_t>::max()) {
    throw std::length_error("MP4 box over 4 GiB");
  }
  std::string sized;
  append_be<4>(sized, size);
  // Four bytes replace four, so the starts still held in `open_` for the enclosing boxes stay
  // right.
  out_.replace(start, 4, sized);
}

}  // namespace indir
