#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace indir {

/// Bytes of a source file, read at any offset. Throws StorageError.
class Mp4Source {
 public:
  virtual ~Mp4Source() = default;
  virtual std::uint64_t size() const = 0;
  virtual void read_at(std::uint64_t offset, char* data, std::size_t size) = 0;
};

/// Where the joined file goes, front to back. Throws StorageError.
class Mp4Sink {
 public:
  virtual ~Mp4Sink() = default;
  virtual void write(const char* data, std::size_t size) = 0;
  /// Appends `size` bytes of `from` at `offset`. Through a buffer and write() unless a sink knows
  /// a shorter way for the source it is given.
  virtual void copy_from(Mp4Source& from, std::uint64_t offset, std::uint64_t size);
};

/// Hears a stop while a file is worked through: told of each step of work (a box walked, a
/// sample read, planned or copied), it calls `check` at the first step and then once every
/// kStepsPerCheck steps; `check` ends the work by throwing. It also counts the steps, so that a
/// test can see that the work stays in proportion to the file.
class StopCheck {
 public:
  static constexpr std::uint64_t kStepsPerCheck = 4096;

  /// No `check`: the steps are only counted.
  explicit StopCheck(std::function<void()> check = nullptr) : check_(std::move(check)) {}

  void step(std::uint64_t steps = 1) {
    steps_ += steps;
    if (steps_ < next_check_) return;
    next_check_ = steps_ + kStepsPerCheck;
    if (check_) check_();
  }

  std::uint64_t steps() const { return steps_; }

 private:
  std::function<void()> check_;
  std::uint64_t steps_ = 0;
  std::uint64_t next_check_ = 0;
};

/// Big-endian number of `N` bytes at `data` (N = 1, 2, 4 or 8).
template <int N>
std::uint64_t read_be(const char* data) {
  std::uint64_t value = 0;
  for (int i = 0; i < N; ++i) value = (value << 8) | static_cast<unsigned char>(data[i]);
  return value;
}

/// Appends `value` to `out` as `N` big-endian bytes.
template <int N>
void append_be(std::string& out, std::uint64_t value) {
  for (int i = N - 1; i >= 0; --i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

/// One box inside a buffer: its four-letter type, the bytes after its header, and all its bytes.
struct Box {
  std::string_view type;
  std::string_view body;
  std::string_view whole;
};

/// A box's header as found in a file: where it starts, how long it is in all, its header's length.
struct BoxHeader {
  std::string type;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::uint64_t header_size = 0;
};

/// Reads numbers from a box body front to back. Running past the end throws MediaFormatError
/// "<file> bozuk: <box> kutusu kısa".
class BoxReader {
 public:
  BoxReader(std::string_view data, std::string_view file, std::string_view box)
      : data_(data), file_(file), box_(box) {}

  std::uint8_t u8() { return static_cast<std::uint8_t>(read_be<1>(take(1))); }
  std::uint16_t u16() { return static_cast<std::uint16_t>(read_be<2>(take(2))); }
  std::uint32_t u32() { return static_cast<std::uint32_t>(read_be<4>(take(4))); }
  std::uint64_t u64() { return read_be<8>(take(8)); }
  /// Reads a 64-bit number when `wide`, else a 32-bit one.
  std::uint64_t u32_or_u64(bool wide) { return wide ? u64() : u32(); }
  /// Returns the next `size` bytes and moves past them.
  std::string_view bytes(std::size_t size) { return {take(size), size}; }
  void skip(std::size_t size) { take(size); }
  std::size_t remaining() const { return data_.size() - pos_; }
  /// Throws unless `count` items of `item_size` bytes each remain: checked before allocating.
  void require_items(std::uint64_t count, std::size_t item_size) const;
  /// Throws MediaFormatError "<file> bozuk: <box> kutusu <what>".
  [[noreturn]] void fail(std::string_view what) const;

 private:
  const char* take(std::size_t size);

  std::string_view data_;
  std::string_view file_;
  std::string_view box_;
  std::size_t pos_ = 0;
};

/// Splits a box body into its child boxes, sizes checked against the body (size 0 = to its end,
/// size 1 = 64-bit size). Throws MediaFormatError naming `file` and `parent` when a child
/// overflows, or when there are more than 65,536 of them.
std::vector<Box> child_boxes(std::string_view body, std::string_view file, std::string_view parent);

/// The first child of type `type`, or nullptr.
const Box* find_box(const std::vector<Box>& boxes, std::string_view type);

/// Reads the header of the top-level box at `offset` of `source`, checked against the file size.
/// Throws MediaFormatError "<file> bozuk: <type> kutusu dosyanın dışına taşıyor" and the like.
BoxHeader read_box_header(Mp4Source& source, std::uint64_t offset, std::string_view file);

/// Every top-level box of `source`, front to back. Throws MediaFormatError as read_box_header.
std::vector<BoxHeader> list_top_level_boxes(Mp4Source& source, std::string_view file);

/// The body of a top-level box read into memory; refuses bodies over `limit` bytes with
/// MediaFormatError.
std::string read_box_body(Mp4Source& source, const BoxHeader& header, std::string_view file,
                          std::uint64_t limit);

/// Builds boxes into a string: begin() writes a header whose size end() fills in.
class BoxWriter {
 public:
  /// Starts a plain box of `type`, or a full box with `version` and `flags`.
  void begin(std::string_view type);
  void begin_full(std::string_view type, std::uint8_t version, std::uint32_t flags);
  /// Closes the innermost open box. Throws std::length_error past 4 GiB - 1.
  void end();
  void u8(std::uint64_t value) { append_be<1>(out_, value); }
  void u16(std::uint64_t value) { append_be<2>(out_, value); }
  void u32(std::uint64_t value) { append_be<4>(out_, value); }
  void u64(std::uint64_t value) { append_be<8>(out_, value); }
  void bytes(std::string_view data) { out_.append(data); }
  void zeros(std::size_t count) { out_.append(count, '\0'); }
  /// The bytes written so far; every box must be closed.
  const std::string& data() const { return out_; }
  /// How many bytes are written so far.
  std::size_t size() const { return out_.size(); }
  /// Hands the bytes over, leaving the writer empty; every box must be closed.
  std::string release() { return std::move(out_); }

 private:
  std::string out_;
  std::vector<std::size_t> open_;
};

}  // namespace indir
