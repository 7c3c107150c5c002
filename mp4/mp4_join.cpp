#include "mp4/mp4_join.h"

#include <array>
#include <limits>
#include <string>
#include <vector>

#include "base/errors.h"

namespace indir {

namespace {

constexpr std::uint32_t kMovieTimescale = 1000;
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
};

struct Layout {
  std::vector<Chunk> chunks;                          // in file order
  std::array<std::vector<std::uint64_t>, 2> offsets;  // per track, from the mdat payload's start
  std::uint64_t payload_bytes = 0;
};

std::uint64_t rescale(std::uint64_t value, std::uint64_t from, std::uint64_t to) {
  return value / from * to + (value % from * to + from / 2) / from;
}

std::uint64_t media_duration(const Mp4Track& track) {
  std::uint64_t total = 0;
  for (const Mp4Sample& sample : track.samples) total += sample.duration;
  return total;
}

std::vector<Chunk> track_chunks(const Mp4Track& track, std::size_t index) {
  std::vector<Chunk> chunks;
  std::uint64_t time = 0;
  for (std::size_t i = 0; i < track.samples.size(); ++i) {
    if (chunks.empty() || time >= chunks.back().start + track.timescale) {
      chunks.push_back({index, i, 0, time, 0});
    }
    chunks.back().count += 1;
    chunks.back().bytes += track.samples[i].size;
    time += track.samples[i].duration;
  }
  return chunks;
}

// Alternates the two tracks' chunks by decode time, picture first on a tie.
Layout lay_out(const Tracks& tracks) {
  const std::array<std::vector<Chunk>, 2> own = {track_chunks(*tracks[0], 0),
                                                 track_chunks(*tracks[1], 1)};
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

// The source's edits with durations in our movie timescale. A zero duration (as fragmented files
// write, not knowing the length yet) becomes the rest of the media.
std::vector<Mp4Edit> output_edits(const Mp4Track& track) {
  std::vector<Mp4Edit> edits = track.edits;
  const std::uint64_t media = media_duration(track);
  for (Mp4Edit& edit : edits) {
    if (edit.segment_duration == 0 && edit.media_time >= 0) {
      const auto used = std::min<std::uint64_t>(static_cast<std::uint64_t>(edit.media_time), media);
      edit.segment_duration = rescale(media - used, track.timescale, kMovieTimescale);
    } else {
      edit.segment_duration =
          rescale(edit.segment_duration, track.movie_timescale, kMovieTimescale);
    }
  }
  return edits;
}

std::uint64_t track_duration(const Mp4Track& track) {
  if (track.edits.empty()) return rescale(media_duration(track), track.timescale, kMovieTimescale);
  std::uint64_t total = 0;
  for (const Mp4Edit& edit : output_edits(track)) total += edit.segment_duration;
  return total;
}

void write_matrix(BoxWriter& w) {
  for (std::uint32_t value : kUnityMatrix) w.u32(value);
}

void write_mvhd(BoxWriter& w, std::uint64_t duration) {
  const bool wide = duration > kMax32;
  w.begin_full("mvhd", wide ? 1 : 0, 0);
  w.zeros(wide ? 16 : 8);  // creation and modification times: unknown
  w.u32(kMovieTimescale);
  wide ? w.u64(duration) : w.u32(duration);
  w.u32(0x00010000);  // rate 1.0
  w.u16(0x0100);      // volume 1.0
  w.zeros(10);
  write_matrix(w);
  w.zeros(24);
  w.u32(3);  // next track id
  w.end();
}

void write_tkhd(BoxWriter& w, const Mp4Track& track, std::uint32_t id, bool sound) {
  const std::uint64_t duration = track_duration(track);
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

void write_edts(BoxWriter& w, const Mp4Track& track) {
  if (track.edits.empty()) return;
  const std::vector<Mp4Edit> edits = output_edits(track);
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
  const std::uint64_t duration = media_duration(track);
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

// Run-length entries (count, value) for stts and ctts.
template <typename Value>
std::vector<std::pair<std::uint32_t, Value>> runs_of(const Mp4Track& track,
                                                     Value (*value_of)(const Mp4Sample&)) {
  std::vector<std::pair<std::uint32_t, Value>> runs;
  for (const Mp4Sample& sample : track.samples) {
    const Value value = value_of(sample);
    if (runs.empty() || runs.back().second != value) runs.push_back({0, value});
    runs.back().first += 1;
  }
  return runs;
}

void write_stts_ctts(BoxWriter& w, const Mp4Track& track) {
  const auto durations =
      runs_of<std::uint32_t>(track, [](const Mp4Sample& s) { return s.duration; });
  w.begin_full("stts", 0, 0);
  w.u32(durations.size());
  for (const auto& [count, duration] : durations) {
    w.u32(count);
    w.u32(duration);
  }
  w.end();
  const auto offsets =
      runs_of<std::int32_t>(track, [](const Mp4Sample& s) { return s.composition_offset; });
  if (offsets.size() == 1 && offsets.front().second == 0) return;
  bool negative = false;
  for (const auto& run : offsets) negative = negative || run.second < 0;
  w.begin_full("ctts", negative ? 1 : 0, 0);
  w.u32(offsets.size());
  for (const auto& [count, offset] : offsets) {
    w.u32(count);
    w.u32(static_cast<std::uint32_t>(offset));
  }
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
  std::vector<std::pair<std::uint32_t, std::uint64_t>> runs;  // first chunk, samples per chunk
  std::uint32_t number = 0;
  for (const Chunk& chunk : layout.chunks) {
    if (chunk.track != index) continue;
    ++number;
    if (runs.empty() || runs.back().second != chunk.count) runs.push_back({number, chunk.count});
  }
  w.begin_full("stsc", 0, 0);
  w.u32(runs.size());
  for (const auto& [first, count] : runs) {
    w.u32(first);
    w.u32(count);
    w.u32(1);  // sample description index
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

void write_chunk_offsets(BoxWriter& w, const std::vector<std::uint64_t>& offsets,
                         std::uint64_t base, bool wide) {
  w.begin_full(wide ? "co64" : "stco", 0, 0);
  w.u32(offsets.size());
  for (std::uint64_t offset : offsets) wide ? w.u64(base + offset) : w.u32(base + offset);
  w.end();
}

struct MoovPlan {
  const Tracks& tracks;
  const Layout& layout;
  std::uint64_t payload_start;  // file offset of the first sample byte
  bool wide_offsets;
};

void write_stbl(BoxWriter& w, const MoovPlan& plan, std::size_t index) {
  const Mp4Track& track = *plan.tracks[index];
  w.begin("stbl");
  w.begin_full("stsd", 0, 0);
  w.u32(1);
  w.bytes(track.sample_entry);
  w.end();
  write_stts_ctts(w, track);
  write_stss(w, track);
  write_stsc(w, plan.layout, index);
  write_stsz(w, track);
  write_chunk_offsets(w, plan.layout.offsets[index], plan.payload_start, plan.wide_offsets);
  w.end();
}

void write_trak(BoxWriter& w, const MoovPlan& plan, std::size_t index) {
  const Mp4Track& track = *plan.tracks[index];
  const bool sound = index == 1;
  w.begin("trak");
  write_tkhd(w, track, static_cast<std::uint32_t>(index + 1), sound);
  write_edts(w, track);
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

std::string build_moov(const MoovPlan& plan) {
  BoxWriter w;
  w.begin("moov");
  write_mvhd(w, std::max(track_duration(*plan.tracks[0]), track_duration(*plan.tracks[1])));
  write_trak(w, plan, 0);
  write_trak(w, plan, 1);
  w.end();
  return w.data();
}

std::string build_ftyp() {
  BoxWriter w;
  w.begin("ftyp");
  w.bytes("isom");
  w.u32(0x200);
  w.bytes("isomiso2avc1mp41");
  w.end();
  return w.data();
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
                  const std::array<Mp4Source*, 2>& sources, Mp4Sink& out) {
  for (const Chunk& chunk : layout.chunks) {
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

void join_picture_and_sound(Mp4Source& picture, Mp4Source& sound, Mp4Sink& out) {
  const Mp4Track video = read_track(picture, TrackKind::kPicture);
  const Mp4Track audio = read_track(sound, TrackKind::kSound);
  const Tracks tracks = {&video, &audio};
  const Layout layout = lay_out(tracks);
  const std::string ftyp = build_ftyp();
  const std::string mdat_header = build_mdat_header(layout.payload_bytes);
  // The moov's size does not depend on the offsets it holds, only on their width: measure it
  // once, widen to co64 when the last byte would lie past 4 GiB - 1, then write it for real.
  MoovPlan plan{tracks, layout, 0, false};
  const auto payload_start = [&] {
    return ftyp.size() + build_moov(plan).size() + mdat_header.size();
  };
  plan.wide_offsets = payload_start() + layout.payload_bytes > kMax32;
  plan.payload_start = payload_start();
  const std::string moov = build_moov(plan);
  write_string(out, ftyp);
  write_string(out, moov);
  write_string(out, mdat_header);
  copy_samples(tracks, layout, {&picture, &sound}, out);
}

}  // namespace indir
