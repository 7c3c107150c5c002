#include "mp4/mp4_probe.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <string_view>
#include <vector>

#include "base/errors.h"
#include "mp4/mp4_sample_entry.h"

namespace indir {
namespace {

constexpr std::string_view kFile = "kayıtlı video";
// A saved file has three or four top-level boxes, and a few children in each box; a file of
// millions is no saved video, and listing them would cost far more than the file.
constexpr std::size_t kMaxBoxes = 1024;
// What is read into memory whole: the boxes of a few numbers, the sample entries, the tags.
constexpr std::uint64_t kMaxSmallBoxBytes = 1 << 20;
// The sample tables are read from the file this much at a time.
constexpr std::size_t kTableBufferBytes = 64 << 10;
// Where a visual sample entry (avc1, avc3) keeps its coded width and height.
constexpr std::size_t kEntryWidthAt = 32;

[[noreturn]] void fail(std::string_view what) {
  throw MediaFormatError(std::string(kFile) + " eksik: " + std::string(what));
}

struct MediaExtent {
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
};

// A box of the file, its body left where it is.
struct FileBox {
  std::string type;
  std::uint64_t body = 0;  // where its body starts in the file
  std::uint64_t size = 0;  // its body's size
};

// The top-level boxes that matter: the one moov, and where each mdat's payload lies.
struct TopLevel {
  FileBox moov;
  std::vector<MediaExtent> mdats;  // in file order
};

TopLevel read_top_level(Mp4Source& source) {
  TopLevel top;
  bool moov = false;
  std::size_t boxes = 0;
  for (std::uint64_t offset = 0; offset < source.size(); ++boxes) {
    if (boxes == kMaxBoxes) fail("çok fazla kutu");
    const BoxHeader header = read_box_header(source, offset, kFile);
    const std::uint64_t body = offset + header.header_size;
    if (header.type == "moof") fail("parçalı dosya");
    if (header.type == "moov") {
      if (moov) fail("iki moov kutusu");
      moov = true;
      top.moov = {header.type, body, header.size - header.header_size};
    }
    if (header.type == "mdat") top.mdats.push_back({body, offset + header.size});
    offset += header.size;
  }
  if (!moov || top.mdats.empty()) fail("moov ya da mdat kutusu yok");
  return top;
}

// The child boxes of `parent`, from its body's `skip`th byte on, read header by header.
std::vector<FileBox> children(Mp4Source& source, const FileBox& parent, std::uint64_t skip = 0) {
  std::vector<FileBox> boxes;
  const std::uint64_t end = parent.body + parent.size;
  for (std::uint64_t at = parent.body + std::min(skip, parent.size); at < end;) {
    if (boxes.size() == kMaxBoxes || end - at < 8) fail(parent.type + " kutusu bozuk");
    char raw[16];
    source.read_at(at, raw, 8);
    std::uint64_t size = read_be<4>(raw);
    std::uint64_t header = 8;
    if (size == 1) {
      if (end - at < 16) fail(parent.type + " kutusu bozuk");
      source.read_at(at + 8, raw + 8, 8);
      size = read_be<8>(raw + 8);
      header = 16;
    } else if (size == 0) {
      size = end - at;
    }
    if (size < header || size > end - at) fail(parent.type + " kutusu bozuk");
    boxes.push_back({std::string(raw + 4, 4), at + header, size - header});
    at += size;
  }
  return boxes;
}

const FileBox& require(const std::vector<FileBox>& boxes, std::string_view type) {
  const auto found = std::find_if(boxes.begin(), boxes.end(),
                                  [&](const FileBox& box) { return box.type == type; });
  if (found == boxes.end()) fail(std::string(type) + " kutusu yok");
  return *found;
}

const FileBox* find(const std::vector<FileBox>& boxes, std::string_view type) {
  const auto found = std::find_if(boxes.begin(), boxes.end(),
                                  [&](const FileBox& box) { return box.type == type; });
  return found == boxes.end() ? nullptr : &*found;
}

// The body of a box of a few numbers or entries, read into memory.
std::string small_body(Mp4Source& source, const FileBox& box) {
  if (box.size > kMaxSmallBoxBytes) fail(box.type + " kutusu çok büyük");
  std::string body(static_cast<std::size_t>(box.size), '\0');
  if (!body.empty()) source.read_at(box.body, body.data(), body.size());
  return body;
}

// Reads the numbers of a sample table front to back, a piece of the file at a time, so that a
// table of millions of entries costs no more memory than one of ten.
class TableReader {
 public:
  TableReader(Mp4Source& source, const FileBox& box)
      : source_(source), type_(box.type), next_(box.body), end_(box.body + box.size) {}

  std::uint32_t u32() { return static_cast<std::uint32_t>(read_be<4>(take(4))); }
  std::uint64_t u32_or_u64(bool wide) { return wide ? read_be<8>(take(8)) : u32(); }
  void skip4() { take(4); }
  /// Throws unless `count` entries of `entry_size` bytes remain.
  void require_entries(std::uint64_t count, std::uint64_t entry_size) const {
    if (count > remaining() / entry_size) fail(type_ + " kutusu kısa");
  }

 private:
  std::uint64_t remaining() const { return buffer_.size() - pos_ + (end_ - next_); }

  const char* take(std::size_t size) {
    if (buffer_.size() - pos_ < size) refill(size);
    const char* at = buffer_.data() + pos_;
    pos_ += size;
    return at;
  }

  void refill(std::size_t size) {
    buffer_.erase(0, pos_);
    pos_ = 0;
    const std::size_t have = buffer_.size();
    const auto more =
        static_cast<std::size_t>(std::min<std::uint64_t>(kTableBufferBytes, end_ - next_));
    buffer_.resize(have + more);
    if (more != 0) source_.read_at(next_, buffer_.data() + have, more);
    next_ += more;
    if (buffer_.size() < size) fail(type_ + " kutusu kısa");
  }

  Mp4Source& source_;
  std::string type_;
  std::uint64_t next_;  // the first byte of the table not yet in the buffer
  std::uint64_t end_;
  std::string buffer_;
  std::size_t pos_ = 0;
};

// A table's reader past its version and flags, and its entry count (stsc, stco, co64, stts).
struct Table {
  TableReader in;
  std::uint32_t count;
};

Table open_table(Mp4Source& source, const FileBox& box, std::uint64_t entry_size) {
  TableReader in(source, box);
  in.skip4();
  const std::uint32_t count = in.u32();
  in.require_entries(count, entry_size);
  return {std::move(in), count};
}

bool inside_an_mdat(const std::vector<MediaExtent>& mdats, std::uint64_t offset,
                    std::uint64_t size) {
  const auto after =
      std::upper_bound(mdats.begin(), mdats.end(), offset,
                       [](std::uint64_t at, const MediaExtent& mdat) { return at < mdat.begin; });
  if (after == mdats.begin()) return false;
  const MediaExtent& mdat = *std::prev(after);
  return offset <= mdat.end && size <= mdat.end - offset;
}

// The sizes of a track's samples, read one after another from its stsz.
class SampleSizes {
 public:
  SampleSizes(Mp4Source& source, const FileBox& stsz) : in_(source, stsz) {
    in_.skip4();
    fixed_ = in_.u32();
    count_ = in_.u32();
    if (fixed_ == 0) in_.require_entries(count_, 4);
  }
  std::uint32_t count() const { return count_; }
  /// The bytes of the next `n` samples; throws when fewer are left. `first` gets the size of the
  /// first of them, when there is one.
  std::uint64_t take(std::uint64_t n, std::uint32_t& first) {
    if (n > count_ - taken_) fail("stsc kutusu stsz'den çok örnek sayıyor");
    taken_ += n;
    if (fixed_ != 0) {
      first = fixed_;
      return n * fixed_;
    }
    std::uint64_t bytes = 0;
    for (std::uint64_t i = 0; i < n; ++i) {
      const std::uint32_t size = in_.u32();
      if (i == 0) first = size;
      bytes += size;
    }
    return bytes;
  }
  bool all_taken() const { return taken_ == count_; }

 private:
  TableReader in_;
  std::uint32_t fixed_ = 0;
  std::uint32_t count_ = 0;
  std::uint64_t taken_ = 0;
};

// Where a track's first sample lies.
struct FirstSample {
  std::uint64_t offset = 0;
  std::uint32_t size = 0;
};

// Walks the chunks that stsc and stco (or co64) describe, each with its samples' bytes from
// stsz, and checks that each lies inside an mdat and that the tables name every sample once.
FirstSample check_chunks(Mp4Source& source, const std::vector<FileBox>& table,
                         const std::vector<MediaExtent>& mdats, SampleSizes& sizes) {
  if (sizes.count() == 0) fail("izde örnek yok");
  const FileBox* offsets = find(table, "stco");
  const bool wide = offsets == nullptr;
  if (wide) offsets = &require(table, "co64");
  Table chunks = open_table(source, *offsets, wide ? 8 : 4);
  Table runs = open_table(source, require(table, "stsc"), 12);
  FirstSample first_sample;
  std::uint64_t first = 0;
  std::uint64_t per_chunk = 0;
  std::uint64_t next_first = runs.count > 0 ? runs.in.u32() : 0;
  for (std::uint64_t chunk = 1, left = runs.count; chunk <= chunks.count; ++chunk) {
    while (left > 0 && chunk == next_first) {
      first = next_first;
      per_chunk = runs.in.u32();
      runs.in.skip4();  // sample entry
      next_first = --left > 0 ? runs.in.u32() : 0;
      if (left > 0 && next_first <= first) fail("stsc kutusu tutarsız");
    }
    if (first == 0) fail("stsc kutusu tutarsız");
    const std::uint64_t offset = chunks.in.u32_or_u64(wide);
    std::uint32_t first_size = 0;
    const std::uint64_t bytes = sizes.take(per_chunk, first_size);
    if (bytes != 0 && !inside_an_mdat(mdats, offset, bytes)) fail("örnekler mdat dışında");
    if (first_sample.size == 0 && per_chunk != 0) first_sample = {offset, first_size};
  }
  if (!sizes.all_taken()) fail("stsz'deki örneklerin hepsi bir yerde değil");
  return first_sample;
}

// A picture's first sample begins with a NAL unit that fits in it, as every H.264 sample does:
// the one read of sample data here, enough to tell a picture from zeros.
void check_first_picture_sample(Mp4Source& source, const FirstSample& first, int length_size) {
  char head[5] = {};
  const auto read = static_cast<std::size_t>(length_size) + 1;
  if (first.size < read) fail("ilk görüntü örneği kısa");
  source.read_at(first.offset, head, read);
  std::uint64_t length = 0;
  for (int i = 0; i < length_size; ++i)
    length = (length << 8) | static_cast<unsigned char>(head[i]);
  const auto header = static_cast<unsigned char>(head[length_size]);
  if (length == 0 || length > first.size - length_size || (header & 0x80) != 0 ||
      (header & 0x1f) == 0) {
    fail("ilk görüntü örneği H.264 değil");
  }
}

// How many samples stts times and how long they last in all.
struct Timing {
  std::uint64_t samples = 0;
  std::uint64_t ticks = 0;
};

Timing read_timing(Mp4Source& source, const FileBox& stts) {
  Table runs = open_table(source, stts, 8);
  Timing timing;
  for (std::uint32_t i = 0; i < runs.count; ++i) {
    const std::uint64_t count = runs.in.u32();
    timing.samples += count;
    timing.ticks += count * runs.in.u32();
  }
  return timing;
}

std::uint32_t read_timescale(Mp4Source& source, const FileBox& mdhd) {
  const std::string body = small_body(source, mdhd);
  BoxReader in(body, kFile, mdhd.type);
  const bool wide = in.u8() == 1;
  in.skip(3 + (wide ? 16 : 8));
  return in.u32();
}

std::string read_handler(Mp4Source& source, const FileBox& hdlr) {
  const std::string body = small_body(source, hdlr);
  BoxReader in(body, kFile, hdlr.type);
  in.skip(8);
  return std::string(in.bytes(4));
}

// The picture's size from its sample entry, its rate from its sample table's timing.
PictureGrade grade_of(std::string_view entry, std::uint32_t timescale, const Timing& timing) {
  if (entry.size() < kEntryWidthAt + 4) fail("avc1 kutusu kısa");
  const auto width = static_cast<int>(read_be<2>(entry.data() + kEntryWidthAt));
  const auto height = static_cast<int>(read_be<2>(entry.data() + kEntryWidthAt + 2));
  const double rate =
      timing.ticks > 0 ? double(timing.samples) * timescale / double(timing.ticks) : 0;
  return picture_grade(width, height, rate);
}

// What one trak of the moov is, when it is a picture or a sound we take.
struct TrackFound {
  bool picture = false;
  bool sound = false;
  PictureGrade grade;
};

TrackFound check_trak(Mp4Source& source, const FileBox& trak,
                      const std::vector<MediaExtent>& mdats) {
  const std::vector<FileBox> mdia = children(source, require(children(source, trak), "mdia"));
  const std::string handler = read_handler(source, require(mdia, "hdlr"));
  if (handler != "vide" && handler != "soun") return {};
  const bool picture = handler == "vide";
  const std::vector<FileBox> table =
      children(source, require(children(source, require(mdia, "minf")), "stbl"));
  const std::string stsd = small_body(source, require(table, "stsd"));
  const std::vector<Box> entries = child_boxes(
      std::string_view(stsd).substr(std::min<std::size_t>(8, stsd.size())), kFile, "stsd");
  if (entries.empty()) return {};
  for (const Box& entry : entries) {
    const bool fits = picture ? entry.type == "avc1" || entry.type == "avc3" : entry.type == "mp4a";
    if (!fits) return {};
    check_sample_entry(entry, kFile);
  }
  SampleSizes sizes(source, require(table, "stsz"));
  const FirstSample first = check_chunks(source, table, mdats, sizes);
  const Timing timing = read_timing(source, require(table, "stts"));
  if (timing.samples != sizes.count()) fail("stts ile stsz tutmuyor");
  if (!picture) return {false, true, {}};
  check_first_picture_sample(source, first, nal_length_size(entries.front(), kFile));
  return {true, false,
          grade_of(entries.front().whole, read_timescale(source, require(mdia, "mdhd")), timing)};
}

// The tags of the moov's udta; none when it is too large to be only tags.
Mp4Tags read_file_tags(Mp4Source& source, const FileBox* udta) {
  if (udta == nullptr || udta->size > kMaxSmallBoxBytes) return {};
  std::string box;
  append_be<4>(box, udta->size + 8);
  box += "udta";
  box += small_body(source, *udta);
  return read_tags(box);  // the udta alone, as the moov body it sits in
}

SavedMp4 read_saved(Mp4Source& source) {
  const TopLevel top = read_top_level(source);
  const std::vector<FileBox> moov = children(source, top.moov);
  std::optional<PictureGrade> picture;
  bool sound = false;
  for (const FileBox& box : moov) {
    if (box.type != "trak" || (picture && sound)) continue;
    const TrackFound found = check_trak(source, box, top.mdats);
    if (found.picture && !picture) picture = found.grade;
    sound = sound || found.sound;
  }
  if (!picture || picture->lines <= 0) fail("H.264 görüntü izi yok");
  if (!sound) fail("AAC ses izi yok");
  return {*picture, picture_label(*picture), read_file_tags(source, find(moov, "udta"))};
}

}  // namespace

std::optional<SavedMp4> read_saved_mp4(Mp4Source& source) {
  try {
    return read_saved(source);
  } catch (const MediaFormatError&) {
    return std::nullopt;  // the boxes say the file is cut short, broken or not a saved video
  }
}

std::optional<PictureGrade> complete_mp4_picture(Mp4Source& source) {
  const std::optional<SavedMp4> saved = read_saved_mp4(source);
  if (!saved) return std::nullopt;
  return saved->picture;
}

}  // namespace indir
