#include "mp4/mp4_track.h"

#include <algorithm>
#include <limits>
#include <optional>

#include "base/errors.h"

namespace indir {

namespace {

// Headers are small; a moov over this is hostile (an hour of video needs a few MiB of tables).
constexpr std::uint64_t kMaxMoovBytes = 256ull << 20;
constexpr std::uint64_t kMaxMoofBytes = 64ull << 20;
// Far beyond any real download (24 hours at 120 frames a second), and it bounds what a lying
// count can make us allocate.
constexpr std::uint64_t kMaxSamples = 10'000'000;

constexpr std::uint32_t kNonSyncSample = 0x00010000;

// Per-sample values a trun leaves out, from tfhd or else trex.
struct SampleDefaults {
  std::uint32_t duration = 0;
  std::uint32_t size = 0;
  std::uint32_t flags = 0;
};

struct TrackDefaults {
  std::uint32_t track_id = 0;
  SampleDefaults defaults;
};

// What reading one source needs along the way.
struct Reading {
  Mp4Source& source;
  std::string_view file;
  std::uint64_t file_size = 0;
  Mp4Track track;
  std::vector<TrackDefaults> trex;
  std::uint64_t decode_end = 0;  // sum of the durations read so far
};

[[noreturn]] void fail(const Reading& r, std::string_view what) {
  throw SiteError(std::string(r.file) + " bozuk: " + std::string(what));
}

// Checked before a count from the file turns into memory. A real file has fewer samples than
// bytes; a lying count of empty samples could otherwise pass every other check.
void reserve_samples(Reading& r, std::uint64_t count) {
  const std::uint64_t have = r.track.samples.size();
  if (count > kMaxSamples - have || have + count > r.file_size) fail(r, "örnek sayısı çok büyük");
  r.track.samples.reserve(static_cast<std::size_t>(have + count));
}

void check_in_file(const Reading& r, std::uint64_t offset, std::uint64_t size) {
  if (offset > r.file_size || size > r.file_size - offset) {
    fail(r, "örnek verisi dosyanın dışında");
  }
}

std::vector<Box> children(const Reading& r, const Box& box) {
  return child_boxes(box.body, r.file, box.type);
}

const Box& require_child(const Reading& r, const std::vector<Box>& boxes, std::string_view type) {
  const Box* box = find_box(boxes, type);
  if (box == nullptr) fail(r, std::string(type) + " kutusu yok");
  return *box;
}

std::uint32_t read_mvhd_timescale(const Reading& r, const Box& mvhd) {
  BoxReader in(mvhd.body, r.file, mvhd.type);
  const std::uint8_t version = in.u8();
  in.skip(3 + (version == 1 ? 16 : 8));
  const std::uint32_t timescale = in.u32();
  if (timescale == 0) in.fail("zaman ölçeği sıfır");
  return timescale;
}

void read_tkhd(const Reading& r, const Box& tkhd, Mp4Track& track) {
  BoxReader in(tkhd.body, r.file, tkhd.type);
  const bool wide = in.u8() == 1;
  in.skip(3 + (wide ? 16 : 8));
  track.id = in.u32();
  in.skip(4);
  in.u32_or_u64(wide);  // duration: recomputed from the samples
  in.skip(8 + 2 + 2 + 2 + 2 + 36);
  track.width = in.u32();
  track.height = in.u32();
}

void read_mdhd(const Reading& r, const Box& mdhd, Mp4Track& track) {
  BoxReader in(mdhd.body, r.file, mdhd.type);
  const bool wide = in.u8() == 1;
  in.skip(3 + (wide ? 16 : 8));
  track.timescale = in.u32();
  if (track.timescale == 0) in.fail("zaman ölçeği sıfır");
  in.u32_or_u64(wide);
  track.language = in.u16();
}

std::string_view handler_type(const Reading& r, const Box& hdlr) {
  BoxReader in(hdlr.body, r.file, hdlr.type);
  in.skip(8);
  return in.bytes(4);
}

std::vector<Mp4Edit> read_elst(const Reading& r, const Box& elst) {
  BoxReader in(elst.body, r.file, elst.type);
  const bool wide = in.u8() == 1;
  in.skip(3);
  const std::uint32_t count = in.u32();
  in.require_items(count, wide ? 20 : 12);
  std::vector<Mp4Edit> edits(count);
  for (Mp4Edit& edit : edits) {
    edit.segment_duration = in.u32_or_u64(wide);
    edit.media_time = wide ? static_cast<std::int64_t>(in.u64())
                           : static_cast<std::int32_t>(in.u32());
    edit.media_rate = in.u32();
  }
  return edits;
}

// The first sample entry when it holds the codec we want, else "".
std::string_view wanted_sample_entry(const Reading& r, const Box& stsd, TrackKind kind) {
  BoxReader in(stsd.body, r.file, stsd.type);
  in.skip(4);
  if (in.u32() == 0) return {};
  const std::vector<Box> entries = child_boxes(in.bytes(in.remaining()), r.file, stsd.type);
  if (entries.empty()) return {};
  const std::string_view type = entries.front().type;
  const bool fits =
      kind == TrackKind::kPicture ? (type == "avc1" || type == "avc3") : type == "mp4a";
  return fits ? entries.front().whole : std::string_view();
}

// ---- Sample tables (a plain MP4, or the empty tables of a fragmented one)

void read_stsz(Reading& r, const Box& stsz) {
  BoxReader in(stsz.body, r.file, stsz.type);
  in.skip(4);
  const std::uint32_t fixed = in.u32();
  const std::uint32_t count = in.u32();
  if (fixed == 0) in.require_items(count, 4);
  reserve_samples(r, count);
  r.track.samples.resize(count);
  for (Mp4Sample& sample : r.track.samples) sample.size = fixed != 0 ? fixed : in.u32();
}

void read_stts(Reading& r, const Box& stts) {
  BoxReader in(stts.body, r.file, stts.type);
  in.skip(4);
  const std::uint32_t entries = in.u32();
  in.require_items(entries, 8);
  std::size_t next = 0;
  std::vector<Mp4Sample>& samples = r.track.samples;
  for (std::uint32_t i = 0; i < entries; ++i) {
    const std::uint32_t count = in.u32();
    const std::uint32_t delta = in.u32();
    for (std::uint32_t k = 0; k < count && next < samples.size(); ++k) {
      samples[next++].duration = delta;
    }
  }
}

void read_ctts(Reading& r, const Box& ctts) {
  BoxReader in(ctts.body, r.file, ctts.type);
  in.skip(4);
  const std::uint32_t entries = in.u32();
  in.require_items(entries, 8);
  std::size_t next = 0;
  std::vector<Mp4Sample>& samples = r.track.samples;
  for (std::uint32_t i = 0; i < entries; ++i) {
    const std::uint32_t count = in.u32();
    // Version 0 says unsigned, but writers put negative offsets there too; both read the same.
    const auto offset = static_cast<std::int32_t>(in.u32());
    for (std::uint32_t k = 0; k < count && next < samples.size(); ++k) {
      samples[next++].composition_offset = offset;
    }
  }
}

void read_stss(Reading& r, const Box& stss) {
  BoxReader in(stss.body, r.file, stss.type);
  in.skip(4);
  const std::uint32_t entries = in.u32();
  in.require_items(entries, 4);
  std::vector<Mp4Sample>& samples = r.track.samples;
  for (Mp4Sample& sample : samples) sample.sync = false;
  for (std::uint32_t i = 0; i < entries; ++i) {
    const std::uint32_t number = in.u32();
    if (number == 0 || number > samples.size()) in.fail("dışarıyı gösteriyor");
    samples[number - 1].sync = true;
  }
}

std::vector<std::uint64_t> read_chunk_offsets(const Reading& r, const Box& box) {
  BoxReader in(box.body, r.file, box.type);
  in.skip(4);
  const bool wide = box.type == "co64";
  const std::uint32_t count = in.u32();
  in.require_items(count, wide ? 8 : 4);
  std::vector<std::uint64_t> offsets(count);
  for (std::uint64_t& offset : offsets) offset = in.u32_or_u64(wide);
  return offsets;
}

struct ChunkRun {
  std::uint32_t first_chunk = 0;  // counted from 1
  std::uint32_t samples_per_chunk = 0;
};

std::vector<ChunkRun> read_stsc(const Reading& r, const Box& stsc) {
  BoxReader in(stsc.body, r.file, stsc.type);
  in.skip(4);
  const std::uint32_t count = in.u32();
  in.require_items(count, 12);
  std::vector<ChunkRun> runs(count);
  for (ChunkRun& run : runs) {
    run.first_chunk = in.u32();
    run.samples_per_chunk = in.u32();
    in.skip(4);
  }
  return runs;
}

// Gives each sample its file offset by walking the chunks that stsc describes.
void place_samples(Reading& r, const std::vector<ChunkRun>& runs,
                   const std::vector<std::uint64_t>& chunks) {
  std::vector<Mp4Sample>& samples = r.track.samples;
  std::size_t next = 0;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const std::uint64_t first = runs[i].first_chunk;
    const std::uint64_t end = i + 1 < runs.size() ? runs[i + 1].first_chunk : chunks.size() + 1;
    if (first == 0 || end < first || end > chunks.size() + 1) fail(r, "stsc kutusu tutarsız");
    for (std::uint64_t chunk = first - 1; chunk + 1 < end; ++chunk) {
      std::uint64_t offset = chunks[chunk];
      for (std::uint32_t k = 0; k < runs[i].samples_per_chunk && next < samples.size(); ++k) {
        check_in_file(r, offset, samples[next].size);
        samples[next].offset = offset;
        offset += samples[next++].size;
      }
    }
  }
  if (next != samples.size()) fail(r, "stsc kutusu tutarsız");
}

void read_sample_tables(Reading& r, const Box& stbl) {
  const std::vector<Box> boxes = children(r, stbl);
  const Box* stsz = find_box(boxes, "stsz");
  if (stsz == nullptr) return;
  read_stsz(r, *stsz);
  if (r.track.samples.empty()) return;
  read_stts(r, require_child(r, boxes, "stts"));
  if (const Box* ctts = find_box(boxes, "ctts")) read_ctts(r, *ctts);
  if (const Box* stss = find_box(boxes, "stss")) read_stss(r, *stss);
  const Box* offsets = find_box(boxes, "stco");
  if (offsets == nullptr) offsets = &require_child(r, boxes, "co64");
  place_samples(r, read_stsc(r, require_child(r, boxes, "stsc")), read_chunk_offsets(r, *offsets));
  for (const Mp4Sample& sample : r.track.samples) r.decode_end += sample.duration;
}

}  // namespace

}  // namespace indir
