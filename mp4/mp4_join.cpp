#include "mp4/mp4_join.h"

#include <algorithm>
#include <array>
#include <limits>
#include <string>
#include <vector>

#include "base/errors.h"
#include "mp4/mp4_tags.h"

namespace indir {

namespace {

// The movie's timescale is the picture's, or a multiple of it of at least kMinMovieTimescale
// ticks a second: then the time before a picture's first frame is told exactly in the edit list,
// and readers place every frame where its source does. A picture counting in more ticks than
// kMaxMovieTimescale (no real one does) leaves the movie at the minimum, so that times moved
// between timescales cannot overflow.
constexpr std::uint32_t kMinMovieTimescale = 1000;
constexpr std::uint32_t kMaxMovieTimescale = 1'000'000;
// Sample data is handed to the sink in pieces of at most this size, so that a sink that checks
// something (a stop) between writes does so often whichever way it copies.
constexpr std::uint64_t kCopyPieceBytes = 1 << 20;
constexpr std::uint64_t kMax32 = std::numeric_limits<std::uint32_t>::max();
constexpr std::array<std::uint32_t, 9> kUnityMatrix = {0x00010000, 0, 0, 0,         0x00010000,
                                                       0,          0, 0, 0x40000000};

using Tracks = std::array<const Mp4Track*, 2>;  // picture, then sound

// About a second of one track's samples, stored together in the mdat.
struct Chunk {
  std::size_t track = 0;
  std::size_t first = 0;  // index of its first sample
  std::size_t count = 0;
  std::uint64_t start = 0;  // decode time of its first sample, track timescale
  std::uint64_t bytes = 0;
  std::uint16_t description = 1;  // every sample of a chunk has the same sample entry
};

struct Layout {
  std::vector<Chunk> chunks;                          // in file order
  std::array<std::vector<std::uint64_t>, 2> offsets;  // per track, from the mdat payload's start
  std::uint64_t payload_bytes = 0;
};

std::uint64_t rescale(std::uint64_t value, std::uint64_t from, std::uint64_t to) {
  return value / from * to + (value % from * to + from / 2) / from;
}

// As rescale, rounding up: a length that covers every frame.
std::uint64_t rescale_up(std::uint64_t value, std::uint64_t from, std::uint64_t to) {
  return value / from * to + (value % from * to + from - 1) / from;
}

std::vector<Chunk> track_chunks(const Mp4Track& track, std::size_t index, StopCheck& stops) {
  std::vector<Chunk> chunks;
  std::uint64_t time = track.decode_start;
  for (std::size_t i = 0; i < track.samples.size(); ++i) {
    stops.step();
    const std::uint16_t description = track.samples[i].description;
    if (chunks.empty() || time >= chunks.back().start + track.timescale ||
        description != chunks.back().description) {
      chunks.push_back({index, i, 0, time, 0, description});
    }
    chunks.back().count += 1;
    chunks.back().bytes += track.samples[i].size;
    time += track.samples[i].duration;
  }
  return chunks;
}

// Alternates the two tracks' chunks by decode time, picture first on a tie.
Layout lay_out(const Tracks& tracks, StopCheck& stops) {
  const std::array<std::vector<Chunk>, 2> own = {track_chunks(*tracks[0], 0, stops),
                                                 track_chunks(*tracks[1], 1, stops)};
  Layout layout;
  std::array<std::size_t, 2> next = {0, 0};
  while (next[0] < own[0].size() || next[1] < own[1].size()) {
    std::size_t pick = next[0] < own[0].size() ? 0 : 1;
    if (pick == 0 && next[1] < own[1].size()) {
      const double picture = double(own[0][next[0]].start) / tracks[0]->timescale;
      const double sound = double(own[1][next[1]].start) / tracks[1]->timescale;
      if (sound < picture) pick = 1;
    }
    const Chunk& chunk = own[pick][next[pick]++];
    layout.offsets[pick].push_back(layout.payload_bytes);
    layout.payload_bytes += chunk.bytes;
    layout.chunks.push_back(chunk);
  }
  return layout;
}

// ---- moov

// When a track's frames show, in its timescale, counted like its decode times from its first
// sample: the first frame's start and the last one's end. With B-frames the first frame to
// decode shows late, and a late-decoded frame can show last.
struct Presentation {
  std::int64_t start = 0;
  std::int64_t end = 0;
  std::uint64_t media_duration = 0;  // the samples' durations added up
};

Presentation presentation_of(const Mp4Track& track, StopCheck& stops) {
  Presentation p{std::numeric_limits<std::int64_t>::max(), 0, 0};
  for (const Mp4Sample& sample : track.samples) {
    const auto decode = static_cast<std::int64_t>(p.media_duration);
    p.start = std::min(p.start, decode + sample.composition_offset);
    p.end = std::max(p.end, decode + sample.duration + sample.composition_offset);
    p.media_duration += sample.duration;
    stops.step();
  }
  return p;
}

// A track as it goes into the moov: its samples, its edits and its length in movie ticks.
struct TrackPlan {
  const Mp4Track* track = nullptr;
  std::vector<Mp4Edit> edits;  // none: the samples play from the start, as they decode
  std::uint64_t duration = 0;
};

std::uint32_t movie_timescale_for(const Mp4Track& picture) {
  const std::uint32_t scale = picture.timescale;
  if (scale > kMaxMovieTimescale) return kMinMovieTimescale;
  return scale * ((kMinMovieTimescale + scale - 1) / scale);
}

// Appends `edit` of the source, its duration in the movie's timescale and its media time counted
// from the first sample. A zero duration (as fragmented files write, not knowing the length yet)
// becomes the rest of the media, to the end of the last frame shown. Where the edit starts before
// the first frame shows (the time before the first sample of a piece cut from a longer stream,
// the first frame's composition offset), an empty edit stands for that time and the media edit
// starts at the first frame: readers disagree on where a frame lands when the edit starts before
// it, and some cut the frames that end past the track's length.
void append_edit(TrackPlan& plan, const Presentation& shown, std::uint32_t movie_timescale,
                 Mp4Edit edit) {
  const Mp4Track& track = *plan.track;
  if (edit.media_time < 0) {
    edit.segment_duration = rescale(edit.segment_duration, track.movie_timescale, movie_timescale);
    plan.edits.push_back(edit);
    return;
  }
  const std::int64_t from = edit.media_time - static_cast<std::int64_t>(track.decode_start);
  const std::int64_t first = std::max<std::int64_t>(shown.start, 0);
  std::uint64_t lead = 0;
  if (from < first) {
    lead = rescale(static_cast<std::uint64_t>(first - from), track.timescale, movie_timescale);
    plan.edits.push_back({lead, -1, 0x00010000});
  }
  const std::int64_t media_from = std::max(from, first);
  std::uint64_t length = 0;
  if (edit.segment_duration != 0) {
    length = rescale(edit.segment_duration, track.movie_timescale, movie_timescale);
    length -= std::min(length, lead);
  } else if (shown.end > media_from) {
    length = rescale_up(static_cast<std::uint64_t>(shown.end - media_from), track.timescale,
                        movie_timescale);
  }
  plan.edits.push_back({length, media_from, edit.media_rate});
}

// A source without an edit list shows each frame at its composition time from the track's
// start (its first decode time); such a track needs edits when that is not simply its samples
// played from zero: it starts later, its first frame shows late, or its last one ends past the
// samples' durations.
TrackPlan plan_track(const Mp4Track& track, std::uint32_t movie_timescale, StopCheck& stops) {
  TrackPlan plan{&track, {}, 0};
  const Presentation shown = presentation_of(track, stops);
  const bool plain = track.edits.empty() && track.decode_start == 0 && shown.start <= 0 &&
                     shown.end <= static_cast<std::int64_t>(shown.media_duration);
  if (plain) {
    plan.duration = rescale(shown.media_duration, track.timescale, movie_timescale);
    return plan;
  }
  if (track.edits.empty()) append_edit(plan, shown, movie_timescale, {0, 0, 0x00010000});
  for (const Mp4Edit& edit : track.edits) {
    append_edit(plan, shown, movie_timescale, edit);
    stops.step();
  }
  for (const Mp4Edit& edit : plan.edits) plan.duration += edit.segment_duration;
  return plan;
}

void write_matrix(BoxWriter& w) {
  for (std::uint32_t value : kUnityMatrix) w.u32(value);
}

void write_mvhd(BoxWriter& w, std::uint32_t timescale, std::uint64_t duration) {
  const bool wide = duration > kMax32;
  w.begin_full("mvhd", wide ? 1 : 0, 0);
  w.zeros(wide ? 16 : 8);  // creation and modification times: unknown
  w.u32(timescale);
  wide ? w.u64(duration) : w.u32(duration);
  w.u32(0x00010000);  // rate 1.0
  w.u16(0x0100);      // volume 1.0
  w.zeros(10);
  write_matrix(w);
  w.zeros(24);
  w.u32(3);  // next track id
  w.end();
}

void write_tkhd(BoxWriter& w, const TrackPlan& plan, std::uint32_t id, bool sound) {
  const Mp4Track& track = *plan.track;
  const std::uint64_t duration = plan.duration;
  const bool wide = duration > kMax32;
  w.begin_full("tkhd", wide ? 1 : 0, 0x000003);  // enabled, in the movie
  w.zeros(wide ? 16 : 8);
  w.u32(id);
  w.u32(0);
  wide ? w.u64(duration) : w.u32(duration);
  w.zeros(8 + 2 + 2);  // reserved, layer, alternate group
  w.u16(sound ? 0x0100 : 0);
  w.u16(0);
  write_matrix(w);
  w.u32(sound ? 0 : track.width);
  w.u32(sound ? 0 : track.height);
  w.end();
}

void write_edts(BoxWriter& w, const TrackPlan& plan) {
  const std::vector<Mp4Edit>& edits = plan.edits;
  if (edits.empty()) return;
  bool wide = false;
  for (const Mp4Edit& edit : edits) {
    wide = wide || edit.segment_duration > kMax32 ||
           edit.media_time > std::numeric_limits<std::int32_t>::max() ||
           edit.media_time < std::numeric_limits<std::int32_t>::min();
  }
  w.begin("edts");
  w.begin_full("elst", wide ? 1 : 0, 0);
  w.u32(edits.size());
  for (const Mp4Edit& edit : edits) {
    wide ? w.u64(edit.segment_duration) : w.u32(edit.segment_duration);
    const auto media_time = static_cast<std::uint64_t>(edit.media_time);
    wide ? w.u64(media_time) : w.u32(media_time & kMax32);
    w.u32(edit.media_rate);
  }
  w.end();
  w.end();
}

void write_mdhd(BoxWriter& w, const Mp4Track& track) {
  std::uint64_t duration = 0;
  for (const Mp4Sample& sample : track.samples) duration += sample.duration;
  const bool wide = duration > kMax32;
  w.begin_full("mdhd", wide ? 1 : 0, 0);
  w.zeros(wide ? 16 : 8);
  w.u32(track.timescale);
  wide ? w.u64(duration) : w.u32(duration);
  w.u16(track.language);
  w.u16(0);
  w.end();
}

void write_hdlr(BoxWriter& w, bool sound) {
  w.begin_full("hdlr", 0, 0);
  w.u32(0);
  w.bytes(sound ? "soun" : "vide");
  w.zeros(12);
  w.bytes(sound ? "SoundHandler" : "VideoHandler");
  w.u8(0);
  w.end();
}

void write_media_header_and_dinf(BoxWriter& w, bool sound) {
  if (sound) {
    w.begin_full("smhd", 0, 0);
    w.zeros(4);  // balance, reserved
  } else {
    w.begin_full("vmhd", 0, 1);
    w.zeros(8);  // graphics mode, opcolor
  }
  w.end();
  w.begin("dinf");
  w.begin_full("dref", 0, 0);
  w.u32(1);
  w.begin_full("url ", 0, 1);  // the media is in this file
  w.end();
  w.end();
  w.end();
}

std::uint32_t duration_of(const Mp4Sample& sample) { return sample.duration; }

std::uint32_t offset_of(const Mp4Sample& sample) {
  return static_cast<std::uint32_t>(sample.composition_offset);
}

// Calls `emit(count, value)` for each run of samples with the same value, as stts and ctts hold
// them, and returns how many runs there were. Runs are found twice rather than kept: with
// B-frames almost every picture sample starts a run of its own.
template <typename Emit>
std::uint32_t for_each_run(const Mp4Track& track, std::uint32_t (*value_of)(const Mp4Sample&),
                           const Emit& emit) {
  std::uint32_t runs = 0;
  std::uint32_t count = 0;
  for (std::size_t i = 0; i < track.samples.size(); ++i) {
    ++count;
    const std::uint32_t value = value_of(track.samples[i]);
    if (i + 1 == track.samples.size() || value_of(track.samples[i + 1]) != value) {
      emit(count, value);
      ++runs;
      count = 0;
    }
  }
  return runs;
}

void write_runs(BoxWriter& w, const Mp4Track& track, std::uint32_t (*value_of)(const Mp4Sample&)) {
  w.u32(for_each_run(track, value_of, [](std::uint32_t, std::uint32_t) {}));
  for_each_run(track, value_of, [&](std::uint32_t count, std::uint32_t value) {
    w.u32(count);
    w.u32(value);
  });
}

bool has_negative_offsets(const Mp4Track& track) {
  return std::any_of(track.samples.begin(), track.samples.end(),
                     [](const Mp4Sample& s) { return s.composition_offset < 0; });
}

void write_stts_ctts(BoxWriter& w, const Mp4Track& track) {
  w.begin_full("stts", 0, 0);
  write_runs(w, track, duration_of);
  w.end();
  const bool offsets = std::any_of(track.samples.begin(), track.samples.end(),
                                   [](const Mp4Sample& s) { return s.composition_offset != 0; });
  if (!offsets) return;
  // Version 1 says the offsets are signed; readers take version 0 ones as unsigned.
  w.begin_full("ctts", has_negative_offsets(track) ? 1 : 0, 0);
  write_runs(w, track, offset_of);
  w.end();
}

void write_stss(BoxWriter& w, const Mp4Track& track) {
  std::vector<std::uint32_t> sync;
  for (std::size_t i = 0; i < track.samples.size(); ++i) {
    if (track.samples[i].sync) sync.push_back(static_cast<std::uint32_t>(i + 1));
  }
  if (sync.size() == track.samples.size()) return;  // no stss: every sample is a sync sample
  w.begin_full("stss", 0, 0);
  w.u32(sync.size());
  for (std::uint32_t number : sync) w.u32(number);
  w.end();
}

void write_stsc(BoxWriter& w, const Layout& layout, std::size_t index) {
  struct Run {
    std::uint32_t first_chunk;
    std::uint64_t samples_per_chunk;
    std::uint16_t description;
  };
  std::vector<Run> runs;
  std::uint32_t number = 0;
  for (const Chunk& chunk : layout.chunks) {
    if (chunk.track != index) continue;
    ++number;
    if (runs.empty() || runs.back().samples_per_chunk != chunk.count ||
        runs.back().description != chunk.description) {
      runs.push_back({number, chunk.count, chunk.description});
    }
  }
  w.begin_full("stsc", 0, 0);
  w.u32(runs.size());
  for (const Run& run : runs) {
    w.u32(run.first_chunk);
    w.u32(run.samples_per_chunk);
    w.u32(run.description);
  }
  w.end();
}

void write_stsz(BoxWriter& w, const Mp4Track& track) {
  bool same = true;
  for (const Mp4Sample& sample : track.samples) same = same && sample.size == track.samples[0].size;
  w.begin_full("stsz", 0, 0);
  w.u32(same ? track.samples[0].size : 0);
  w.u32(track.samples.size());
  if (!same) {
    for (const Mp4Sample& sample : track.samples) w.u32(sample.size);
  }
  w.end();
}

struct MoovPlan {
  const Tracks& tracks;
  const std::array<TrackPlan, 2>& track_plans;
  std::uint32_t timescale;
  const Layout& layout;
  const std::string& udta;  // the tags, or ""
  bool wide_offsets;
  // Where each track's chunk offsets sit in the moov. They are written counting from the mdat
  // payload and moved once the moov's own size is known.
  std::array<std::size_t, 2> offset_tables = {0, 0};
};

void write_chunk_offsets(BoxWriter& w, MoovPlan& plan, std::size_t index) {
  const std::vector<std::uint64_t>& offsets = plan.layout.offsets[index];
  const bool wide = plan.wide_offsets;
  w.begin_full(wide ? "co64" : "stco", 0, 0);
  w.u32(offsets.size());
  plan.offset_tables[index] = w.size();
  for (std::uint64_t offset : offsets) wide ? w.u64(offset) : w.u32(offset);
  w.end();
}

// Adds the payload's file offset to every chunk offset written into `moov`.
void place_chunk_offsets(std::string& moov, const MoovPlan& plan, std::uint64_t payload_start) {
  const std::size_t width = plan.wide_offsets ? 8 : 4;
  for (std::size_t index = 0; index < 2; ++index) {
    const std::vector<std::uint64_t>& offsets = plan.layout.offsets[index];
    for (std::size_t i = 0; i < offsets.size(); ++i) {
      std::string value;
      plan.wide_offsets ? append_be<8>(value, payload_start + offsets[i])
                        : append_be<4>(value, payload_start + offsets[i]);
      moov.replace(plan.offset_tables[index] + i * width, width, value);
    }
  }
}

void write_stbl(BoxWriter& w, MoovPlan& plan, std::size_t index) {
  const Mp4Track& track = *plan.tracks[index];
  w.begin("stbl");
  w.begin_full("stsd", 0, 0);
  w.u32(track.sample_entries.size());
  for (const std::string& entry : track.sample_entries) w.bytes(entry);
  w.end();
  write_stts_ctts(w, track);
  write_stss(w, track);
  write_stsc(w, plan.layout, index);
  write_stsz(w, track);
  write_chunk_offsets(w, plan, index);
  w.end();
}

void write_trak(BoxWriter& w, MoovPlan& plan, std::size_t index) {
  const Mp4Track& track = *plan.tracks[index];
  const bool sound = index == 1;
  w.begin("trak");
  write_tkhd(w, plan.track_plans[index], static_cast<std::uint32_t>(index + 1), sound);
  write_edts(w, plan.track_plans[index]);
  w.begin("mdia");
  write_mdhd(w, track);
  write_hdlr(w, sound);
  w.begin("minf");
  write_media_header_and_dinf(w, sound);
  write_stbl(w, plan, index);
  w.end();
  w.end();
  w.end();
}

std::string build_moov(MoovPlan& plan) {
  BoxWriter w;
  w.begin("moov");
  write_mvhd(w, plan.timescale,
             std::max(plan.track_plans[0].duration, plan.track_plans[1].duration));
  write_trak(w, plan, 0);
  write_trak(w, plan, 1);
  w.bytes(plan.udta);
  w.end();
  return w.release();
}

// The brands a reader may hold this file to: isom and iso2 for the boxes every file here has,
// iso4 when a ctts must be read as signed, avc1 when every picture entry keeps its parameter
// sets in the entry, mp41 for the MP4 file format.
std::string build_ftyp(const Mp4Track& picture) {
  BoxWriter w;
  w.begin("ftyp");
  w.bytes("isom");
  w.u32(0x200);
  w.bytes("isomiso2");
  if (has_negative_offsets(picture)) w.bytes("iso4");
  const bool avc1 = std::all_of(picture.sample_entries.begin(), picture.sample_entries.end(),
                                [](const std::string& e) { return e.substr(4, 4) == "avc1"; });
  if (avc1) w.bytes("avc1");
  w.bytes("mp41");
  w.end();
  return w.release();
}

std::string build_mdat_header(std::uint64_t payload_bytes) {
  std::string header;
  if (payload_bytes + 8 <= kMax32) {
    append_be<4>(header, payload_bytes + 8);
    header += "mdat";
  } else {
    append_be<4>(header, 1);
    header += "mdat";
    append_be<8>(header, payload_bytes + 16);
  }
  return header;
}

// ---- Sample data

void copy_range(Mp4Source& from, std::uint64_t offset, std::uint64_t size, Mp4Sink& to) {
  while (size > 0) {
    const std::uint64_t piece = std::min(size, kCopyPieceBytes);
    to.copy_from(from, offset, piece);
    offset += piece;
    size -= piece;
  }
}

// Copies each chunk's samples, joining samples that sit back to back in the source into one read.
void copy_samples(const Tracks& tracks, const Layout& layout,
                  const std::array<Mp4Source*, 2>& sources, Mp4Sink& out, StopCheck& stops) {
  for (const Chunk& chunk : layout.chunks) {
    stops.step(chunk.count);
    const std::vector<Mp4Sample>& samples = tracks[chunk.track]->samples;
    std::uint64_t start = samples[chunk.first].offset;
    std::uint64_t size = 0;
    for (std::size_t i = chunk.first; i < chunk.first + chunk.count; ++i) {
      if (samples[i].offset != start + size) {
        copy_range(*sources[chunk.track], start, size, out);
        start = samples[i].offset;
        size = 0;
      }
      size += samples[i].size;
    }
    copy_range(*sources[chunk.track], start, size, out);
  }
}

void write_string(Mp4Sink& out, const std::string& data) { out.write(data.data(), data.size()); }

}  // namespace

void join_picture_and_sound(Mp4Source& picture, Mp4Source& sound, Mp4Sink& out,
                            const JoinOptions& options) {
  StopCheck stops(options.check_stop);
  const Mp4Track video = read_track(picture, TrackKind::kPicture, stops);
  const Mp4Track audio = read_track(sound, TrackKind::kSound, stops);
  const Tracks tracks = {&video, &audio};
  const std::uint32_t timescale = movie_timescale_for(video);
  const std::array<TrackPlan, 2> track_plans = {plan_track(video, timescale, stops),
                                                plan_track(audio, timescale, stops)};
  const Layout layout = lay_out(tracks, stops);
  const std::string ftyp = build_ftyp(video);
  const std::string mdat_header = build_mdat_header(layout.payload_bytes);
  const std::string udta = build_udta({options.title, options.channel});
  // The moov's size does not depend on the offsets it holds, only on their width: it is built
  // with 32-bit ones, again with co64 only when the last byte would lie past 4 GiB - 1, and its
  // offsets are moved into place once its size is known.
  MoovPlan plan{tracks, track_plans, timescale, layout, udta, false};
  std::string moov = build_moov(plan);
  if (ftyp.size() + moov.size() + mdat_header.size() + layout.payload_bytes > kMax32) {
    moov = {};
    plan.wide_offsets = true;
    moov = build_moov(plan);
  }
  place_chunk_offsets(moov, plan, ftyp.size() + moov.size() + mdat_header.size());
  write_string(out, ftyp);
  write_string(out, moov);
  write_string(out, mdat_header);
  copy_samples(tracks, layout, {&picture, &sound}, out, stops);
}

}  // namespace indir
