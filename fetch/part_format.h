#pragma once

#include <cstdint>
#include <string_view>

// The files a download leaves beside its target while it runs, and the resume record's format.
// Written down once here: the engine writes and reads them, the saving code names and cleans them.
//
//   NAME.part              the stream's bytes, each at its own offset; holes read as zeros
//   NAME.part.ranges       the resume record: which bytes of NAME.part can be trusted
//   NAME.part.ranges.tmp   the record's next version, renamed over it once whole; kept filled
//                          between versions, so that a full disk still has room for the next
//   NAME.part.lock         held by the one run that saves NAME, gone when it ends
//
// The record is text, one item a line, every line ending in '\n':
//
//   indir ranges 2         the format and its version
//   total N                the stream's size in bytes
//   part DEVICE INDEX      the identity of the part file it was written for (a copy or a new
//                          file under the same name is another file)
//   check HEX              FNV-1a (64 bits, 16 hex digits) of the part file's bytes at the start
//                          of the first range and at the end of the last, up to kCheckedBytes each
//   boot ID                only when the bytes were not synced: the machine's start they need
//   START END              the written ranges [START, END), ascending and apart; any number
//   end                    written last: a record without it was cut short
//
// Anything else, in any place, makes the whole record untrusted and the download start over; so
// does a part file that is not the one named, too short, or whose checked bytes differ.

namespace indir {

/// Added to a video's name while it downloads.
inline constexpr std::string_view kPartSuffix = ".part";

/// Added to the part file's name for its resume record.
inline constexpr std::string_view kRecordSuffix = ".ranges";

/// Added to the record's name for its next version.
inline constexpr std::string_view kRecordTempSuffix = ".tmp";

/// Added to the part file's name for the hold of the run that saves it.
inline constexpr std::string_view kLockSuffix = ".lock";

/// The longest name written beside a downloading video: the record's next version. Video names
/// leave room for it.
inline constexpr std::string_view kLongestCompanionSuffix = ".part.ranges.tmp";
static_assert(kLongestCompanionSuffix.size() ==
                  kPartSuffix.size() + kRecordSuffix.size() + kRecordTempSuffix.size() &&
              kLongestCompanionSuffix.starts_with(kPartSuffix) &&
              kLongestCompanionSuffix.ends_with(kRecordTempSuffix) &&
              kLockSuffix.size() <= kRecordSuffix.size());

/// The record's first line.
inline constexpr std::string_view kRecordHeader = "indir ranges 2";

/// Starts the record's second line, followed by the stream's size.
inline constexpr std::string_view kRecordTotalLabel = "total ";

/// Starts the record's third line, followed by the part file's identity.
inline constexpr std::string_view kRecordPartLabel = "part ";

/// Starts the record's fourth line, followed by the checksum of the checked bytes.
inline constexpr std::string_view kRecordCheckLabel = "check ";

/// The most bytes checked at each end of the recorded ranges.
inline constexpr std::uint64_t kCheckedBytes = 4096;

/// Starts the optional fifth line, followed by the machine's start.
inline constexpr std::string_view kRecordBootLabel = "boot ";

/// The record's last line.
inline constexpr std::string_view kRecordEnd = "end";

/// A record longer than this is not read at all: no stream of ours needs so many ranges.
inline constexpr std::uintmax_t kRecordSizeCap = 1 << 20;

}  // namespace indir
