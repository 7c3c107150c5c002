#pragma once

// Hand-made MP4 files for the mp4 tests: small enough to corrupt byte by byte, exact enough to
// know where every sample sits.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/errors.h"
#include "mp4/mp4_boxes.h"
#include "mp4/mp4_track.h"

namespace indir::mp4_fixtures {

/// An Mp4Source over bytes in memory; reading outside them throws StorageError.
class MemorySource : public Mp4Source {
 public:
  explicit MemorySource(std::string bytes) : bytes_(std::move(bytes)) {}
  std::uint64_t size() const override { return bytes_.size(); }
  void read_at(std::uint64_t offset, char* data, std::size_t size) override {
    if (offset > bytes_.size() || size > bytes_.size() - offset) throw StorageError("dışarısı");
    std::memcpy(data, bytes_.data() + offset, size);
  }

 private:
  std::string bytes_;
};

/// How trun data offsets count: from the moof, from an explicit tfhd base, or by neither flag.
enum class Base { kMoof, kExplicit, kNone };

struct FragmentedOptions {
  TrackKind kind = TrackKind::kPicture;
  Base base = Base::kMoof;
  /// A traf of track 2 (default-size samples, no per-sample fields) comes before ours.
  bool other_track_first = false;
  /// Our samples come in two truns; the second has no data offset and goes on after the first.
  bool split_runs = false;
  /// An edit list like a fragmented AAC file's: skip 1024 ticks of priming, length unknown (0).
  bool priming_edit = false;
  /// The stsd holds a second entry: the first with another level.
  bool two_entries = false;
  /// The sample entry the tfhd names; 0 leaves it to the trex, which names the first.
  std::uint32_t description = 0;
  /// The body of the avcC or esds (after an esds's version and flags), when not a good one.
  std::optional<std::string> config = std::nullopt;
  /// An edit list of this many entries of one tick each, in place of the priming edit.
  std::uint32_t many_edits = 0;
  /// The size the trex gives samples that name none.
  std::uint32_t trex_sample_size = 0;
};

struct Fixture {
  std::string bytes;
  std::vector<Mp4Sample> samples;  // what read_track must find for track 1
};

inline constexpr std::uint32_t kOtherSampleSize = 7;

/// An avcC's bytes after its level: 4-byte NAL sizes, one sequence and one picture parameter set.
inline constexpr std::string_view kAvcParameterSets{
    "\xff\xe1\x00\x04\x67\x4d\x40\x1e\x01\x00\x02\x68\xee", 13};
/// An esds's descriptors: AAC (object type 0x40) with a two-byte AudioSpecificConfig.
inline constexpr std::string_view kAacDescriptors{
    "\x03\x19\x00\x01\x00\x04\x11\x40\x15\x00\x00\x00\x00\x01\xf4\x00\x00\x01\xf4\x00"
    "\x05\x02\x11\x90\x06\x01\x02",
    27};

inline void write_sample_entry(BoxWriter& w, TrackKind kind, char level = '\x1e',
                               const std::optional<std::string>& config = std::nullopt) {
  if (kind == TrackKind::kPicture) {
    w.begin("avc1");
    w.zeros(6);
    w.u16(1);
    w.zeros(16);
    w.u16(640);
    w.u16(360);
    w.zeros(50);
    w.begin("avcC");
    w.bytes(
        config.value_or(std::string("\x01\x4d\x40", 3) + level + std::string(kAvcParameterSets)));
  } else {
    w.begin("mp4a");
    w.zeros(6);
    w.u16(1);
    w.zeros(20);
    w.begin_full("esds", 0, 0);
    w.bytes(config.value_or(std::string(kAacDescriptors)));
  }
  w.end();
  w.end();
}

inline void write_empty_table(BoxWriter& w, std::string_view type, int numbers) {
  w.begin_full(type, 0, 0);
  for (int i = 0; i < numbers; ++i) w.u32(0);
  w.end();
}

inline void write_trak(BoxWriter& w, const FragmentedOptions& o) {
  const TrackKind kind = o.kind;
  const bool sound = kind == TrackKind::kSound;
  w.begin("trak");
  w.begin_full("tkhd", 0, 3);
  w.zeros(8);
  w.u32(1);
  w.zeros(4 + 4 + 8 + 8 + 36);
  w.u32(sound ? 0 : 640u << 16);
  w.u32(sound ? 0 : 360u << 16);
  w.end();
  if (o.many_edits != 0) {
    w.begin("edts");
    w.begin_full("elst", 0, 0);
    w.u32(o.many_edits);
    for (std::uint32_t i = 0; i < o.many_edits; ++i) {
      w.u32(1);
      w.u32(i);
      w.u32(0x00010000);
    }
    w.end();
    w.end();
  }
  if (o.priming_edit) {
    w.begin("edts");
    w.begin_full("elst", 0, 0);
    w.u32(1);
    w.u32(0);
    w.u32(1024);
    w.u32(0x00010000);
    w.end();
    w.end();
  }
  w.begin("mdia");
  w.begin_full("mdhd", 0, 0);
  w.zeros(8);
  w.u32(15360);
  w.u32(0);
  w.u16(0x55c4);
  w.u16(0);
  w.end();
  w.begin_full("hdlr", 0, 0);
  w.u32(0);
  w.bytes(sound ? "soun" : "vide");
  w.zeros(13);
  w.end();
  w.begin("minf");
  w.begin("stbl");
  w.begin_full("stsd", 0, 0);
  w.u32(o.two_entries ? 2 : 1);
  write_sample_entry(w, kind, '\x1e', o.config);
  if (o.two_entries) write_sample_entry(w, kind, '\x1f');
  w.end();
  for (const char* table : {"stts", "stsc", "stco"}) write_empty_table(w, table, 1);
  write_empty_table(w, "stsz", 2);
  w.end();
  w.end();
  w.end();
  w.end();
}

inline void write_moov(BoxWriter& w, const FragmentedOptions& o) {
  w.begin("moov");
  w.begin_full("mvhd", 0, 0);
  w.zeros(8);
  w.u32(1000);
  w.zeros(96 - 12);
  w.end();
  write_trak(w, o);
  w.begin("mvex");
  w.begin_full("trex", 0, 0);
  w.u32(1);
  w.u32(1);
  w.u32(0);
  w.u32(o.trex_sample_size);
  w.u32(0);
  w.end();
  w.end();
  w.end();
}

/// The head of a fragmented file: an ftyp of `brand`, then the moov that `o` says.
inline BoxWriter init_segment(const FragmentedOptions& o, std::string_view brand = "isom") {
  BoxWriter head;
  head.begin("ftyp");
  head.bytes(brand);
  head.u32(0);
  head.end();
  write_moov(head, o);
  return head;
}

inline std::uint32_t tfhd_base_flags(Base base) {
  return base == Base::kMoof ? 0x020000 : base == Base::kExplicit ? 0x000001 : 0;
}

// Two samples of track 2 at the start of the mdat payload, sized by the tfhd default.
inline void write_other_traf(BoxWriter& w, Base base, std::uint64_t moof_start,
                             std::uint64_t payload) {
  w.begin("traf");
  w.begin_full("tfhd", 0, tfhd_base_flags(base) | 0x10);
  w.u32(2);
  if (base == Base::kExplicit) w.u64(payload);
  w.u32(kOtherSampleSize);
  w.end();
  w.begin_full("trun", 0, 0x1);
  w.u32(2);
  w.u32(base == Base::kExplicit ? 0 : payload - moof_start);
  w.end();
  w.end();
}

// One moof whose offsets assume it starts at `moof_start` and the mdat payload at `payload`.
inline std::string build_moof(const FragmentedOptions& o, const std::vector<Mp4Sample>& samples,
                              std::uint64_t moof_start, std::uint64_t payload) {
  const std::uint64_t other_bytes = o.other_track_first ? 2 * kOtherSampleSize : 0;
  BoxWriter w;
  w.begin("moof");
  w.begin_full("mfhd", 0, 0);
  w.u32(1);
  w.end();
  if (o.other_track_first) write_other_traf(w, o.base, moof_start, payload);
  // With neither flag, our traf counts from where the other track's data ended.
  const std::uint64_t base = o.base == Base::kExplicit ? payload
                             : o.base == Base::kMoof || !o.other_track_first
                                 ? moof_start
                                 : payload + other_bytes;
  w.begin("traf");
  // Split runs also take their flags from the tfhd default and the first-sample override.
  w.begin_full("tfhd", 0,
               tfhd_base_flags(o.base) | (o.split_runs ? 0x20 : 0) | (o.description ? 0x2 : 0));
  w.u32(1);
  if (o.base == Base::kExplicit) w.u64(payload);
  if (o.description != 0) w.u32(o.description);
  if (o.split_runs) w.u32(0x01010000);
  w.end();
  w.begin_full("tfdt", 1, 0);
  w.u64(0);
  w.end();
  std::vector<std::pair<std::size_t, std::size_t>> runs = {{0, samples.size()}};
  if (o.split_runs) runs = {{0, 1}, {1, samples.size()}};
  for (const auto& [begin, end] : runs) {
    const bool first_flags = o.split_runs && begin == 0;
    w.begin_full("trun", 1, (begin == 0 ? 0x1 : 0) | (first_flags ? 0xb04 : 0xf00));
    w.u32(end - begin);
    if (begin == 0) w.u32(payload + other_bytes - base);
    if (first_flags) w.u32(0x02000000);
    for (std::size_t i = begin; i < end; ++i) {
      w.u32(samples[i].duration);
      w.u32(samples[i].size);
      if (!first_flags) w.u32(samples[i].sync ? 0x02000000 : 0x01010000);
      w.u32(static_cast<std::uint32_t>(samples[i].composition_offset));
    }
    w.end();
  }
  w.end();
  w.end();
  return w.data();
}

/// A fragmented file with one moof of three samples of track 1, laid out as `o` says.
inline Fixture fragmented(const FragmentedOptions& o = {}) {
  Fixture fixture;
  fixture.samples = {{0, 5, 512, 1024, true}, {0, 3, 512, -512, false}, {0, 4, 256, 0, false}};
  BoxWriter head = init_segment(o);
  const std::uint64_t moof_start = head.data().size();
  const std::uint64_t payload =
      moof_start + build_moof(o, fixture.samples, moof_start, 0).size() + 8;
  const std::string moof = build_moof(o, fixture.samples, moof_start, payload);
  std::string media(o.other_track_first ? 2 * kOtherSampleSize : 0, 'B');
  std::uint64_t offset = payload + media.size();
  for (std::size_t i = 0; i < fixture.samples.size(); ++i) {
    fixture.samples[i].offset = offset;
    offset += fixture.samples[i].size;
    media.append(fixture.samples[i].size, static_cast<char>('a' + i));
  }
  // The first picture begins as H.264 does: a NAL unit's 4-byte size, then its header (IDR).
  if (o.kind == TrackKind::kPicture) {
    media.replace(media.size() - 12, 5, std::string("\0\0\0\1\x65", 5));
  }
  BoxWriter mdat;
  mdat.begin("mdat");
  mdat.bytes(media);
  mdat.end();
  fixture.bytes = head.data() + moof + mdat.data();
  return fixture;
}

/// Where the first box of `type` starts in `bytes` (its size field), found by its name.
inline std::size_t box_at(const std::string& bytes, std::string_view type) {
  return bytes.find(type) - 4;
}

/// Overwrites the 4 bytes at `at` with `value`, big-endian.
inline void put_u32(std::string& bytes, std::size_t at, std::uint32_t value) {
  std::string be;
  append_be<4>(be, value);
  bytes.replace(at, 4, be);
}

/// A picture source that claims much for its size, the shape of a media host's attack on the
/// join: an edit list of `edits` entries and one fragment of `samples` samples of `sample_size`
/// bytes each (0: empty ones), sized by the trex with no field per sample.
inline std::string claiming_source(std::uint32_t edits, std::uint32_t samples,
                                   std::uint32_t sample_size) {
  FragmentedOptions o;
  o.many_edits = edits;
  o.trex_sample_size = sample_size;
  BoxWriter head = init_segment(o);
  BoxWriter moof;
  moof.begin("moof");
  moof.begin_full("mfhd", 0, 0);
  moof.u32(1);
  moof.end();
  moof.begin("traf");
  moof.begin_full("tfhd", 0, 0x020000);
  moof.u32(1);
  moof.end();
  moof.begin_full("tfdt", 1, 0);
  moof.u64(0);
  moof.end();
  moof.begin_full("trun", 0, 0x1);
  moof.u32(samples);
  const std::size_t data_offset_at = moof.size();
  moof.u32(0);  // set below, once the moof's size is known
  moof.end();
  moof.end();
  moof.end();
  std::string file = moof.release();
  put_u32(file, data_offset_at, static_cast<std::uint32_t>(file.size() + 8));
  const std::uint64_t bytes = std::uint64_t{samples} * sample_size;
  append_be<4>(file, bytes + 8);
  file += "mdat";
  file.append(bytes, 'x');
  return head.release() + file;
}

/// A long fragmented file made up as it is read: one track of `kind`, `fragments` fragments of
/// `per_fragment` samples lasting `duration` ticks of 15360 each. Only the boxes are built, one
/// fragment at a time; sample bytes read as zeros. Picture samples carry B-frame-like
/// composition offsets and a sync sample starting each fragment.
class LongFragmentedSource : public Mp4Source {
 public:
  LongFragmentedSource(TrackKind kind, std::uint32_t fragments, std::uint32_t per_fragment,
                       std::uint32_t duration)
      : kind_(kind), fragments_(fragments), per_fragment_(per_fragment), duration_(duration) {
    head_ = init_segment({kind}, "iso6").release();
    fragment_size_ = fragment_head(0).size();
    for (std::uint32_t i = 0; i < per_fragment; ++i) fragment_size_ += sample_size(i);
  }

  std::uint64_t size() const override { return head_.size() + fragments_ * fragment_size_; }

  void read_at(std::uint64_t offset, char* data, std::size_t size) override {
    if (offset > this->size() || size > this->size() - offset) throw StorageError("dışarısı");
    while (size > 0) {
      const std::string_view part = part_at(offset);
      const std::size_t piece = std::min<std::uint64_t>(size, part.size());
      std::memcpy(data, part.data(), piece);
      data += piece;
      offset += piece;
      size -= piece;
    }
  }

  /// What a sample of each fragment holds: its size, duration, composition offset and flags.
  std::uint32_t sample_size(std::uint32_t i) const {
    return (kind_ == TrackKind::kPicture ? 100 : 10) + i % 7;
  }
  std::int32_t composition_offset(std::uint32_t i) const {
    if (kind_ == TrackKind::kSound) return 0;
    static constexpr std::int32_t kPattern[] = {2, 4, 1, 0};  // I P B B, in frames
    return kPattern[i % 4] * static_cast<std::int32_t>(duration_);
  }

 private:
  // The bytes from `offset` to the end of the box or run of zeros it falls in.
  std::string_view part_at(std::uint64_t offset) {
    if (offset < head_.size()) return std::string_view(head_).substr(offset);
    const std::uint64_t k = (offset - head_.size()) / fragment_size_;
    const std::uint64_t within = (offset - head_.size()) % fragment_size_;
    if (k != cached_) {
      cached_fragment_ = fragment_head(k);
      cached_ = k;
    }
    if (within < cached_fragment_.size()) return std::string_view(cached_fragment_).substr(within);
    zeros_.resize(fragment_size_ - within);
    return zeros_;
  }

  // The moof of fragment `k` and the mdat header after it.
  std::string fragment_head(std::uint64_t k) const {
    BoxWriter w;
    w.begin("moof");
    w.begin_full("mfhd", 0, 0);
    w.u32(k + 1);
    w.end();
    w.begin("traf");
    w.begin_full("tfhd", 0, 0x020000);
    w.u32(1);
    w.end();
    w.begin_full("tfdt", 1, 0);
    w.u64(k * per_fragment_ * duration_);
    w.end();
    w.begin_full("trun", 0, 0xf01);
    w.u32(per_fragment_);
    const std::size_t data_offset_at = w.size();
    w.u32(0);  // set below, once the moof's size is known
    for (std::uint32_t i = 0; i < per_fragment_; ++i) {
      w.u32(duration_);
      w.u32(sample_size(i));
      w.u32(i == 0 || kind_ == TrackKind::kSound ? 0x02000000 : 0x01010000);
      w.u32(static_cast<std::uint32_t>(composition_offset(i)));
    }
    w.end();
    w.end();
    w.end();
    std::string bytes = w.release();
    std::uint64_t payload = 0;
    for (std::uint32_t i = 0; i < per_fragment_; ++i) payload += sample_size(i);
    put_u32(bytes, data_offset_at, static_cast<std::uint32_t>(bytes.size() + 8));
    append_be<4>(bytes, payload + 8);
    bytes += "mdat";
    return bytes;
  }

  TrackKind kind_;
  std::uint64_t fragments_;
  std::uint32_t per_fragment_;
  std::uint32_t duration_;
  std::string head_;
  std::uint64_t fragment_size_ = 0;
  std::uint64_t cached_ = ~0ull;
  std::string cached_fragment_;
  std::string zeros_;
};

}  // namespace indir::mp4_fixtures
