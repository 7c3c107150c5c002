#pragma once

#include <string_view>

#include "mp4/mp4_boxes.h"

// What a sample entry must carry for a decoder to read the samples it describes: the picture's
// parameter sets, the sound's decoder configuration.

namespace indir {

/// Throws MediaFormatError "<file> bozuk: …" unless `entry`, an avc1, avc3 or mp4a sample entry,
/// carries what its decoder needs: an avcC whose parameter sets are whole (avc1, which keeps them
/// there, with at least one sequence and one picture parameter set), or an esds with an AAC
/// decoder configuration and its AudioSpecificConfig.
void check_sample_entry(const Box& entry, std::string_view file);

/// How many bytes give the size of each NAL unit in the samples that the avc1 or avc3 `entry`
/// describes: 1, 2 or 4. Throws MediaFormatError as check_sample_entry.
int nal_length_size(const Box& entry, std::string_view file);

}  // namespace indir
