#include "mp4/mp4_track.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <optional>

#include "base/errors.h"
#include "mp4/mp4_sample_entry.h"

namespace indir {

namespace {

// Headers are small; a moov over this is hostile (an hour of video needs a few MiB of tables).
constexpr std::uint64_t kMaxMoovBytes = 256ull << 20;
constexpr std::uint64_t kMaxMoofBytes = 64ull << 20;
// Far beyond any real download (24 hours at 120 frames a second), and it bounds what a lying
// count can make us allocate.
constexpr std::uint64_t kMaxSamples = 10'000'000;

constexpr std::uint64_t kMaxDecodeStart = 1ull << 53;

constexpr std::uint32_t kNonSyncSample = 0x00010000;

// Per-sample values a trun leaves out, from tfhd or else trex.
struct SampleDefaults {
  std::uint32_t description = 1;
  std::uint32_t duration = 0;
  std::uint32_t size = 0;
  std::uint32_t flags = 0;
};

struct TrackDefaults {
  std::uint32_t track_id = 0;
  SampleDefaults defaults;
};

// Where the media of one mdat lies in the file: its payload, after the header.
struct MediaExtent {
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
};

// What reading one source needs along the way.
struct Reading {
  Mp4Source& source;
  StopCheck& stops;
  std::string_view file;
  std::uint64_t file_size = 0;
  Mp4Track track;
  std::vector<TrackDefaults> trex;
  std::uint64_t decode_end = 0;    // where the next sample read decodes
  std::uint64_t sample_bytes = 0;  // the sizes of the samples read so far, added up
  std::vector<MediaExtent> mdats;  // in file order
};

[[noreturn]] void fail(const Reading& r, std::string_view what) {
  throw MediaFormatError(std::string(r.file) + " bozuk: " + std::string(what));
}

// Every real picture or sound sample holds bytes, and no two hold the same ones: samples that
// add up to more than the file name some bytes twice (checked as they come, before a lying
// count turns into memory; check_sample_places finds the rest).
void count_sample_bytes(Reading& r, std::uint64_t size) {
  if (size == 0) fail(r, "içi boş bir örnek var");
  r.sample_bytes += size;
  if (r.sample_bytes > r.file_size) fail(r, "örnekler aynı baytları birden çok kez gösteriyor");
}

// Checked before a count from the file turns into memory. A real file has fewer samples than
// bytes; a lying count of empty samples could otherwise pass every other check. Fragments add
// their samples one by one: reserving each run's exact room would copy the whole list once per
// fragment, thousands of times over an hour of video.
void check_sample_count(Reading& r, std::uint64_t count) {
  const std::uint64_t have = r.track.samples.size();
  if (count > kMaxSamples - have || have + count > r.file_size) fail(r, "örnek sayısı çok büyük");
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
    edit.media_time =
        wide ? static_cast<std::int64_t>(in.u64()) : static_cast<std::int32_t>(in.u32());
    edit.media_rate = in.u32();
  }
  return edits;
}

// Every sample entry when each holds the codec we want, else none. Each must carry what a decoder
// needs (check_sample_entry).
std::vector<std::string> wanted_sample_entries(const Reading& r, const Box& stsd, TrackKind kind) {
  BoxReader in(stsd.body, r.file, stsd.type);
  in.skip(4);
  const std::uint32_t count = in.u32();
  const std::vector<Box> boxes = child_boxes(in.bytes(in.remaining()), r.file, stsd.type);
  std::vector<std::string> entries;
  for (std::size_t i = 0; i < boxes.size() && i < count; ++i) {
    const std::string_view type = boxes[i].type;
    const bool fits =
        kind == TrackKind::kPicture ? (type == "avc1" || type == "avc3") : type == "mp4a";
    if (!fits || i >= std::numeric_limits<std::uint16_t>::max()) return {};
    check_sample_entry(boxes[i], r.file);
    entries.emplace_back(boxes[i].whole);
  }
  return entries;
}

// Which sample entry a sample names, checked against the entries the track has.
std::uint16_t description_index(const Reading& r, std::uint32_t index) {
  if (index == 0 || index > r.track.sample_entries.size()) fail(r, "örnek tanımı stsd'de yok");
  return static_cast<std::uint16_t>(index);
}

// ---- Sample tables (a plain MP4, or the empty tables of a fragmented one)

void read_stsz(Reading& r, const Box& stsz) {
  BoxReader in(stsz.body, r.file, stsz.type);
  in.skip(4);
  const std::uint32_t fixed = in.u32();
  const std::uint32_t count = in.u32();
  if (fixed == 0) in.require_items(count, 4);
  check_sample_count(r, count);
  if (fixed != 0 && count > r.file_size / fixed) {
    fail(r, "örnekler aynı baytları birden çok kez gösteriyor");
  }
  r.track.samples.resize(count);
  for (Mp4Sample& sample : r.track.samples) {
    sample.size = fixed != 0 ? fixed : in.u32();
    count_sample_bytes(r, sample.size);
    r.stops.step();
  }
}

// Reads a table of (sample count, value) runs, as stts and ctts hold, handing each sample of a
// run its value through `apply(sample, value)`.
template <typename Apply>
void read_runs(Reading& r, const Box& table, const Apply& apply) {
  BoxReader in(table.body, r.file, table.type);
  in.skip(4);
  const std::uint32_t entries = in.u32();
  in.require_items(entries, 8);
  std::size_t next = 0;
  std::vector<Mp4Sample>& samples = r.track.samples;
  for (std::uint32_t i = 0; i < entries; ++i) {
    const std::uint32_t count = in.u32();
    const std::uint32_t value = in.u32();
    const std::size_t end = next + std::min<std::size_t>(count, samples.size() - next);
    r.stops.step(1 + end - next);
    while (next < end) apply(samples[next++], value);
  }
}

void read_stts(Reading& r, const Box& stts) {
  read_runs(r, stts, [](Mp4Sample& sample, std::uint32_t delta) { sample.duration = delta; });
}

void read_ctts(Reading& r, const Box& ctts) {
  // Version 0 says unsigned, but writers put negative offsets there too; both read the same.
  read_runs(r, ctts, [](Mp4Sample& sample, std::uint32_t offset) {
    sample.composition_offset = static_cast<std::int32_t>(offset);
  });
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
  std::uint16_t description = 1;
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
    run.description = description_index(r, in.u32());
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
      r.stops.step();
      for (std::uint32_t k = 0; k < runs[i].samples_per_chunk && next < samples.size(); ++k) {
        check_in_file(r, offset, samples[next].size);
        samples[next].offset = offset;
        samples[next].description = runs[i].description;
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

// ---- Movie fragments

constexpr std::uint32_t kBaseDataOffsetPresent = 0x000001;
constexpr std::uint32_t kDescriptionIndexPresent = 0x000002;
constexpr std::uint32_t kDefaultDurationPresent = 0x000008;
constexpr std::uint32_t kDefaultSizePresent = 0x000010;
constexpr std::uint32_t kDefaultFlagsPresent = 0x000020;
constexpr std::uint32_t kDefaultBaseIsMoof = 0x020000;

constexpr std::uint32_t kDataOffsetPresent = 0x000001;
constexpr std::uint32_t kFirstSampleFlagsPresent = 0x000004;
constexpr std::uint32_t kDurationPresent = 0x000100;
constexpr std::uint32_t kSizePresent = 0x000200;
constexpr std::uint32_t kFlagsPresent = 0x000400;
constexpr std::uint32_t kCompositionOffsetPresent = 0x000800;

void read_trex(Reading& r, const Box& mvex) {
  for (const Box& box : children(r, mvex)) {
    if (box.type != "trex") continue;
    BoxReader in(box.body, r.file, box.type);
    in.skip(4);
    TrackDefaults trex;
    trex.track_id = in.u32();
    trex.defaults.description = in.u32();
    trex.defaults.duration = in.u32();
    trex.defaults.size = in.u32();
    trex.defaults.flags = in.u32();
    r.trex.push_back(trex);
  }
}

// One traf as it is read: its defaults and where its sample data goes on.
struct Fragment {
  bool keep = false;  // the track we read, not another one
  SampleDefaults defaults;
  std::uint64_t base = 0;      // what trun data offsets count from
  std::uint64_t data_end = 0;  // where a run without a data offset starts
};

Fragment read_tfhd(const Reading& r, const Box& tfhd, std::uint64_t moof_offset,
                   std::uint64_t previous_end) {
  BoxReader in(tfhd.body, r.file, tfhd.type);
  const auto flags = static_cast<std::uint32_t>(in.u32() & 0xffffff);
  Fragment fragment;
  const std::uint32_t track_id = in.u32();
  fragment.keep = track_id == r.track.id;
  for (const TrackDefaults& trex : r.trex) {
    if (trex.track_id == track_id) fragment.defaults = trex.defaults;
  }
  // Without either flag the first traf counts from the moof and each later one goes on where
  // the data of the one before it ended.
  fragment.base = (flags & kBaseDataOffsetPresent) != 0 ? in.u64()
                  : (flags & kDefaultBaseIsMoof) != 0   ? moof_offset
                                                        : previous_end;
  if ((flags & kDescriptionIndexPresent) != 0) fragment.defaults.description = in.u32();
  if ((flags & kDefaultDurationPresent) != 0) fragment.defaults.duration = in.u32();
  if ((flags & kDefaultSizePresent) != 0) fragment.defaults.size = in.u32();
  if ((flags & kDefaultFlagsPresent) != 0) fragment.defaults.flags = in.u32();
  fragment.data_end = fragment.base;
  return fragment;
}

void apply_tfdt(Reading& r, const Box& tfdt) {
  BoxReader in(tfdt.body, r.file, tfdt.type);
  const bool wide = in.u8() == 1;
  in.skip(3);
  const std::uint64_t start = in.u32_or_u64(wide);
  // The first fragment says where the track starts. A time past 2^53 ticks (years) is a
  // negative one written unsigned or a lie; the track then starts at zero.
  if (r.track.samples.empty()) {
    if (start > kMaxDecodeStart) return;
    r.track.decode_start = start;
    r.decode_end = start;
    return;
  }
  // A gap before this fragment lengthens the sample before it, so later samples keep their times.
  if (start <= r.decode_end) return;
  Mp4Sample& last = r.track.samples.back();
  const std::uint64_t gap = start - r.decode_end;
  if (gap > std::numeric_limits<std::uint32_t>::max() - last.duration) return;
  last.duration += static_cast<std::uint32_t>(gap);
  r.decode_end = start;
}

std::uint64_t run_start(const Reading& r, const Fragment& fragment, std::int32_t data_offset) {
  const std::int64_t shift = data_offset;
  if ((shift < 0 && static_cast<std::uint64_t>(-shift) > fragment.base) ||
      (shift > 0 && fragment.base + static_cast<std::uint64_t>(shift) > r.file_size)) {
    fail(r, "trun kutusu dosyanın dışını gösteriyor");
  }
  return fragment.base + static_cast<std::uint64_t>(shift);
}

// A run of another track whose samples all take the default size: only its end matters.
void skip_run(const Reading& r, Fragment& fragment, std::uint64_t start, std::uint32_t count) {
  const std::uint32_t size = fragment.defaults.size;
  if (start > r.file_size || (size != 0 && count > (r.file_size - start) / size)) {
    fail(r, "örnek verisi dosyanın dışında");
  }
  fragment.data_end = start + std::uint64_t{count} * size;
}

void read_trun(Reading& r, const Box& trun, Fragment& fragment) {
  BoxReader in(trun.body, r.file, trun.type);
  in.skip(1);  // version: signed or unsigned composition offsets read the same way
  const auto flags = static_cast<std::uint32_t>(read_be<3>(in.bytes(3).data()));
  const std::uint32_t count = in.u32();
  std::uint64_t offset = fragment.data_end;
  if ((flags & kDataOffsetPresent) != 0) {
    offset = run_start(r, fragment, static_cast<std::int32_t>(in.u32()));
  }
  const bool has_first_flags = (flags & kFirstSampleFlagsPresent) != 0;
  const std::uint32_t first_flags = has_first_flags ? in.u32() : 0;
  std::size_t item_size = 0;
  for (std::uint32_t bit :
       {kDurationPresent, kSizePresent, kFlagsPresent, kCompositionOffsetPresent}) {
    if ((flags & bit) != 0) item_size += 4;
  }
  in.require_items(count, item_size);
  if (!fragment.keep && item_size == 0) return skip_run(r, fragment, offset, count);
  if (fragment.keep) check_sample_count(r, count);
  const SampleDefaults& d = fragment.defaults;
  const std::uint16_t description = fragment.keep ? description_index(r, d.description) : 1;
  for (std::uint32_t i = 0; i < count; ++i) {
    Mp4Sample sample;
    sample.duration = (flags & kDurationPresent) != 0 ? in.u32() : d.duration;
    sample.size = (flags & kSizePresent) != 0 ? in.u32() : d.size;
    std::uint32_t sample_flags = (flags & kFlagsPresent) != 0 ? in.u32() : d.flags;
    if (i == 0 && has_first_flags) sample_flags = first_flags;
    if ((flags & kCompositionOffsetPresent) != 0) {
      sample.composition_offset = static_cast<std::int32_t>(in.u32());
    }
    sample.sync = (sample_flags & kNonSyncSample) == 0;
    sample.description = description;
    check_in_file(r, offset, sample.size);
    sample.offset = offset;
    offset += sample.size;
    r.stops.step();
    if (!fragment.keep) continue;
    count_sample_bytes(r, sample.size);
    r.track.samples.push_back(sample);
    r.decode_end += sample.duration;
  }
  fragment.data_end = offset;
}

std::uint64_t read_traf(Reading& r, const Box& traf, std::uint64_t moof_offset,
                        std::uint64_t previous_end) {
  const std::vector<Box> boxes = children(r, traf);
  Fragment fragment = read_tfhd(r, require_child(r, boxes, "tfhd"), moof_offset, previous_end);
  for (const Box& box : boxes) {
    if (box.type == "tfdt" && fragment.keep) apply_tfdt(r, box);
    if (box.type == "trun") read_trun(r, box, fragment);
  }
  return fragment.data_end;
}

void read_moof(Reading& r, const BoxHeader& header) {
  const std::string body = read_box_body(r.source, header, r.file, kMaxMoofBytes);
  std::uint64_t data_end = header.offset;
  for (const Box& box : child_boxes(body, r.file, "moof")) {
    if (box.type == "traf") data_end = read_traf(r, box, header.offset, data_end);
  }
}

// ---- Where the samples lie

// The mdat whose payload holds `offset`, or nullptr.
const MediaExtent* mdat_at(const Reading& r, std::uint64_t offset) {
  const auto after =
      std::upper_bound(r.mdats.begin(), r.mdats.end(), offset,
                       [](std::uint64_t at, const MediaExtent& mdat) { return at < mdat.begin; });
  if (after == r.mdats.begin() || offset >= std::prev(after)->end) return nullptr;
  return &*std::prev(after);
}

// Samples that do not follow each other through the file: sorted by where they start, each
// must end before the next one starts.
void check_no_overlap(const Reading& r) {
  std::vector<MediaExtent> places;
  places.reserve(r.track.samples.size());
  for (const Mp4Sample& s : r.track.samples) places.push_back({s.offset, s.offset + s.size});
  std::sort(places.begin(), places.end(),
            [](const MediaExtent& a, const MediaExtent& b) { return a.begin < b.begin; });
  for (std::size_t i = 1; i < places.size(); ++i) {
    if (places[i].begin < places[i - 1].end) {
      fail(r, "örnekler aynı baytları birden çok kez gösteriyor");
    }
  }
}

// Every sample lies inside one mdat (not running into the next box, nor in the moov or a
// moof), and no two share a byte. Samples almost always follow each other through the file, so
// sorting is needed only for those that do not.
void check_sample_places(Reading& r) {
  std::uint64_t previous_end = 0;
  bool in_order = true;
  for (const Mp4Sample& sample : r.track.samples) {
    const MediaExtent* mdat = mdat_at(r, sample.offset);
    if (mdat == nullptr || sample.size > mdat->end - sample.offset) {
      fail(r, "örnek verisi bir mdat kutusunun dışında");
    }
    in_order = in_order && sample.offset >= previous_end;
    previous_end = sample.offset + sample.size;
    r.stops.step();
  }
  if (!in_order) check_no_overlap(r);
}

// ---- The movie header

bool read_trak(Reading& r, const Box& trak, TrackKind kind) {
  const std::vector<Box> boxes = children(r, trak);
  const Box* mdia = find_box(boxes, "mdia");
  if (mdia == nullptr) return false;
  const std::vector<Box> media = children(r, *mdia);
  const Box* hdlr = find_box(media, "hdlr");
  const char* wanted_handler = kind == TrackKind::kPicture ? "vide" : "soun";
  if (hdlr == nullptr || handler_type(r, *hdlr) != wanted_handler) return false;
  const std::vector<Box> info = children(r, require_child(r, media, "minf"));
  const Box& stbl = require_child(r, info, "stbl");
  const std::vector<Box> table = children(r, stbl);
  r.track.sample_entries = wanted_sample_entries(r, require_child(r, table, "stsd"), kind);
  if (r.track.sample_entries.empty()) return false;
  read_tkhd(r, require_child(r, boxes, "tkhd"), r.track);
  read_mdhd(r, require_child(r, media, "mdhd"), r.track);
  if (const Box* edts = find_box(boxes, "edts")) {
    const std::vector<Box> edits = children(r, *edts);
    if (const Box* elst = find_box(edits, "elst")) r.track.edits = read_elst(r, *elst);
  }
  read_sample_tables(r, stbl);
  return true;
}

void read_moov(Reading& r, const BoxHeader& header, TrackKind kind) {
  const std::string body = read_box_body(r.source, header, r.file, kMaxMoovBytes);
  const std::vector<Box> boxes = child_boxes(body, r.file, "moov");
  r.track.movie_timescale = read_mvhd_timescale(r, require_child(r, boxes, "mvhd"));
  const auto found = std::find_if(boxes.begin(), boxes.end(), [&](const Box& box) {
    return box.type == "trak" && read_trak(r, box, kind);
  });
  if (found == boxes.end()) {
    throw MediaFormatError(kind == TrackKind::kPicture ? "görüntü dosyasında H.264 görüntü izi yok"
                                                       : "ses dosyasında AAC ses izi yok");
  }
  if (const Box* mvex = find_box(boxes, "mvex")) read_trex(r, *mvex);
}

}  // namespace

std::string_view source_name(TrackKind kind) {
  return kind == TrackKind::kPicture ? "görüntü dosyası" : "ses dosyası";
}

Mp4Track read_track(Mp4Source& source, TrackKind kind) {
  StopCheck no_stops;
  return read_track(source, kind, no_stops);
}

Mp4Track read_track(Mp4Source& source, TrackKind kind, StopCheck& stops) {
  Reading r{source, stops, source_name(kind), source.size(), {}, {}, 0, 0, {}};
  // Two walks over the top-level headers: the moov may come after the media.
  std::uint64_t at = 0;
  BoxHeader header;
  while (at < r.file_size && (header = read_box_header(source, at, r.file)).type != "moov") {
    at += header.size;
    stops.step();
  }
  if (at >= r.file_size) fail(r, "moov kutusu yok");
  read_moov(r, header, kind);
  for (at = 0; at < r.file_size; at += header.size) {
    header = read_box_header(source, at, r.file);
    stops.step();
    if (header.type == "moof") read_moof(r, header);
    if (header.type == "mdat" && header.size > header.header_size) {
      r.mdats.push_back({at + header.header_size, at + header.size});
    }
  }
  if (r.track.samples.empty()) fail(r, "izde hiç örnek yok");
  check_sample_places(r);
  // Fragments grew the list by doubling; hours of samples keep only the room they use.
  r.track.samples.shrink_to_fit();
  return std::move(r.track);
}

}  // namespace indir
