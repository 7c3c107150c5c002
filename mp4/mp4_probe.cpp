#include "mp4/mp4_probe.h"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <vector>

#include "base/errors.h"
#include "mp4/mp4_sample_entry.h"

namespace indir {
namespace {

constexpr std::string_view kFile = "kayıtlı video";
// A saved file has three or four top-level boxes; a file of millions is no saved video, and
// listing them would cost far more than the file.
constexpr std::size_t kMaxTopLevelBoxes = 1024;
constexpr std::uint64_t kMaxMoovBytes = 256ull << 20;
// Where a visual sample entry (avc1, avc3) keeps its coded width and height.
constexpr std::size_t kEntryWidthAt = 32;

[[noreturn]] void fail(std::string_view what) {
  throw MediaFormatError(std::string(kFile) + " eksik: " + std::string(what));
}

struct MediaExtent {
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
};

// The top-level boxes that matter: the one moov, and where each mdat's payload lies.
struct TopLevel {
  BoxHeader moov;
  std::vector<MediaExtent> mdats;  // in file order
};

TopLevel read_top_level(Mp4Source& source) {
  TopLevel top;
  bool moov = false;
  std::size_t boxes = 0;
  for (std::uint64_t offset = 0; offset < source.size(); ++boxes) {
    if (boxes == kMaxTopLevelBoxes) fail("çok fazla kutu");
    const BoxHeader header = read_box_header(source, offset, kFile);
    if (header.type == "moof") fail("parçalı dosya");
    if (header.type == "moov") {
      if (moov) fail("iki moov kutusu");
      moov = true;
      top.moov = header;
    }
    if (header.type == "mdat") {
      top.mdats.push_back({offset + header.header_size, offset + header.size});
    }
    offset += header.size;
  }
  if (!moov || top.mdats.empty()) fail("moov ya da mdat kutusu yok");
  return top;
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

const Box& require(const std::vector<Box>& boxes, std::string_view type) {
  const Box* box = find_box(boxes, type);
  if (box == nullptr) fail(std::string(type) + " kutusu yok");
  return *box;
}

std::vector<Box> children(const Box& box) { return child_boxes(box.body, kFile, box.type); }

// A table's reader past its version, flags and entry count (stsc, stco, co64, stts).
struct Table {
  BoxReader in;
  std::uint32_t count;
};

Table open_table(const Box& box, std::size_t entry_size) {
  BoxReader in(box.body, kFile, box.type);
  in.skip(4);
  const std::uint32_t count = in.u32();
  in.require_items(count, entry_size);
  return {in, count};
}

// The sizes of a track's samples, read one after another from its stsz.
class SampleSizes {
 public:
  explicit SampleSizes(const Box& stsz) : in_(stsz.body, kFile, stsz.type) {
    in_.skip(4);
    fixed_ = in_.u32();
    count_ = in_.u32();
    if (fixed_ == 0) in_.require_items(count_, 4);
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
  BoxReader in_;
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
FirstSample check_chunks(const std::vector<Box>& table, const std::vector<MediaExtent>& mdats) {
  FirstSample first_sample;
  SampleSizes sizes(require(table, "stsz"));
  if (sizes.count() == 0) fail("izde örnek yok");
  const Box* offsets = find_box(table, "stco");
  const bool wide = offsets == nullptr;
  if (wide) offsets = &require(table, "co64");
  Table chunks = open_table(*offsets, wide ? 8 : 4);
  Table runs = open_table(require(table, "stsc"), 12);
  std::uint64_t first = 0;
  std::uint64_t per_chunk = 0;
  std::uint64_t next_first = runs.count > 0 ? runs.in.u32() : 0;
  for (std::uint64_t chunk = 1, left = runs.count; chunk <= chunks.count; ++chunk) {
    while (left > 0 && chunk == next_first) {
      first = next_first;
      per_chunk = runs.in.u32();
      runs.in.skip(4);  // sample entry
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

Timing read_timing(const Box& stts) {
  Table runs = open_table(stts, 8);
  Timing timing;
  for (std::uint32_t i = 0; i < runs.count; ++i) {
    const std::uint64_t count = runs.in.u32();
    timing.samples += count;
    timing.ticks += count * runs.in.u32();
  }
  return timing;
}

std::uint32_t read_timescale(const Box& mdhd) {
  BoxReader in(mdhd.body, kFile, mdhd.type);
  const bool wide = in.u8() == 1;
  in.skip(3 + (wide ? 16 : 8));
  return in.u32();
}

std::string_view handler_of(const Box& mdia_box, std::vector<Box>& mdia) {
  mdia = children(mdia_box);
  BoxReader in(require(mdia, "hdlr").body, kFile, "hdlr");
  in.skip(8);
  return in.bytes(4);
}

// Lines are the picture's shorter side, as the site counts them for an upright short too.
PictureGrade grade_of(std::string_view entry, std::uint32_t timescale, const Timing& timing) {
  if (entry.size() < kEntryWidthAt + 4) fail("avc1 kutusu kısa");
  const auto width = static_cast<int>(read_be<2>(entry.data() + kEntryWidthAt));
  const auto height = static_cast<int>(read_be<2>(entry.data() + kEntryWidthAt + 2));
  const double rate =
      timing.ticks > 0 ? double(timing.samples) * timescale / double(timing.ticks) : 0;
  return {std::min(width, height), static_cast<int>(std::lround(rate))};
}

// What one trak of the moov is, when it is a picture or a sound we take.
struct TrackFound {
  bool picture = false;
  bool sound = false;
  PictureGrade grade;
};

TrackFound check_trak(Mp4Source& source, const Box& trak, const std::vector<MediaExtent>& mdats) {
  const std::vector<Box> boxes = children(trak);
  std::vector<Box> mdia;
  const std::string_view handler = handler_of(require(boxes, "mdia"), mdia);
  if (handler != "vide" && handler != "soun") return {};
  const bool picture = handler == "vide";
  const std::vector<Box> table = children(require(children(require(mdia, "minf")), "stbl"));
  const Box& stsd = require(table, "stsd");
  const std::vector<Box> entries =
      child_boxes(stsd.body.substr(std::min<std::size_t>(8, stsd.body.size())), kFile, stsd.type);
  if (entries.empty()) return {};
  for (const Box& entry : entries) {
    const bool fits = picture ? entry.type == "avc1" || entry.type == "avc3" : entry.type == "mp4a";
    if (!fits) return {};
    check_sample_entry(entry, kFile);
  }
  const FirstSample first = check_chunks(table, mdats);
  const Timing timing = read_timing(require(table, "stts"));
  SampleSizes sizes(require(table, "stsz"));
  if (timing.samples != sizes.count()) fail("stts ile stsz tutmuyor");
  if (!picture) return {false, true, {}};
  check_first_picture_sample(source, first, nal_length_size(entries.front(), kFile));
  return {true, false,
          grade_of(entries.front().whole, read_timescale(require(mdia, "mdhd")), timing)};
}

SavedMp4 read_saved(Mp4Source& source) {
  const TopLevel top = read_top_level(source);
  const std::string moov = read_box_body(source, top.moov, kFile, kMaxMoovBytes);
  std::optional<PictureGrade> picture;
  bool sound = false;
  for (const Box& box : child_boxes(moov, kFile, "moov")) {
    if (box.type != "trak" || (picture && sound)) continue;
    const TrackFound found = check_trak(source, box, top.mdats);
    if (found.picture && !picture) picture = found.grade;
    sound = sound || found.sound;
  }
  if (!picture || picture->lines <= 0) fail("H.264 görüntü izi yok");
  if (!sound) fail("AAC ses izi yok");
  return {*picture, picture_label(*picture), read_tags(moov)};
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
