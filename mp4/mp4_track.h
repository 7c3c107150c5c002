#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mp4/mp4_boxes.h"

namespace indir {

enum class TrackKind { kPicture, kSound };

/// One coded frame of a track: where its bytes are in the source and when it plays.
struct Mp4Sample {
  std::uint64_t offset = 0;
  std::uint32_t size = 0;
  /// In the track's timescale; the next sample decodes this much later.
  std::uint32_t duration = 0;
  /// Presentation time minus decode time, in the track's timescale.
  std::int32_t composition_offset = 0;
  bool sync = true;
  /// Which of the track's sample entries describes it, counted from 1.
  std::uint16_t description = 1;
};

/// One entry of an edit list; `segment_duration` is in the source's movie timescale.
struct Mp4Edit {
  std::uint64_t segment_duration = 0;
  std::int64_t media_time = 0;
  std::uint32_t media_rate = 0x00010000;
};

/// A track read from a source, every sample listed whether it sat in a sample table or fragments.
struct Mp4Track {
  std::uint32_t id = 0;
  std::uint32_t timescale = 0;
  /// The source's mvhd timescale, which the edit durations count in.
  std::uint32_t movie_timescale = 0;
  std::uint16_t language = 0x55c4;  // "und"
  /// From tkhd, 16.16 fixed point.
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  /// Every sample entry box of the stsd (avc1, avc3 or mp4a with avcC or esds), byte for byte.
  std::vector<std::string> sample_entries;
  /// Decode time of the first sample, in the track's timescale: a first fragment's tfdt, so a
  /// piece cut from a longer stream keeps its place.
  std::uint64_t decode_start = 0;
  std::vector<Mp4Edit> edits;
  std::vector<Mp4Sample> samples;
};

/// "görüntü dosyası" or "ses dosyası": how error texts name a source of `kind`.
std::string_view source_name(TrackKind kind);

/// Reads the first H.264 picture track (kPicture) or AAC sound track (kSound) of `source`, with
/// its samples from the sample tables and from every movie fragment. Throws MediaFormatError
/// (Turkish) when the source is malformed or holds no such track: among others when a sample is
/// empty, lies outside an mdat or shares bytes with another, or a sample entry lacks what its
/// decoder needs. The work and the memory grow with the size of `source`, not with the counts
/// it claims. What `source` throws comes through, and so does what `stops` throws.
Mp4Track read_track(Mp4Source& source, TrackKind kind, StopCheck& stops);
Mp4Track read_track(Mp4Source& source, TrackKind kind);

}  // namespace indir
