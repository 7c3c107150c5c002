#pragma once

// The names of the files that stand beside a video while it is saved, each built from the name it
// hangs on; the only place they are spelled. Runs of earlier versions left files under these
// names and the next run resumes from them, so they never change.
//
//   NAME                   the video, under its final name only once whole
//   NAME.part              the stream's bytes, each at its own offset; holes read as zeros
//   NAME.part.ranges       the resume record: which bytes of NAME.part can be trusted (its
//                          format in part_format.h)
//   NAME.part.ranges.tmp   the record's next version, renamed over it once whole; kept filled
//                          between versions, so that a full disk still has room for the next
//   NAME.part.lock         held by the one run that saves NAME, gone when it ends
//   NAME.picture           a joined video's picture stream, complete; while it downloads it
//                          has its own .part, record and spare (NAME's lock covers them)
//   NAME.sound             the same for its sound stream

#include <cstddef>
#include <filesystem>
#include <string_view>

#include "os/file_io.h"

namespace indir {

/// Where the stream of `final_path` downloads until it is whole.
std::filesystem::path part_path(const std::filesystem::path& final_path);

/// The resume record beside the part file `part_path`.
std::filesystem::path record_path(const std::filesystem::path& part_path);

/// The spare for the next version of `part_path`'s record.
std::filesystem::path record_spare_path(const std::filesystem::path& part_path);

/// The name held by the one run that saves `final_path`.
std::filesystem::path lock_path(const std::filesystem::path& final_path);

/// The complete picture stream of a video joined into `final_path`.
std::filesystem::path picture_path(const std::filesystem::path& final_path);

/// The complete sound stream of a video joined into `final_path`.
std::filesystem::path sound_path(const std::filesystem::path& final_path);

/// Removes the record of the part file `part_path` and the record's spare, through `storage`: the
/// bytes are whole under their final name, or will never be used. Never throws.
void remove_record(const std::filesystem::path& part_path,
                   FileStorage& storage = real_file_storage()) noexcept;

/// Removes the part file of `path`, its record and the record's spare, through `storage`: a
/// download that will never be used. Never throws.
void remove_download(const std::filesystem::path& path,
                     FileStorage& storage = real_file_storage()) noexcept;

/// The longest name written beside a video is the video's name and this: the spare of a joined
/// video's picture stream. Video names leave room for it.
inline constexpr std::string_view kLongestCompanionSuffix = ".picture.part.ranges.tmp";

}  // namespace indir
