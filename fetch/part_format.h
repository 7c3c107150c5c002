#pragma once

#include <cstdint>
#include <string_view>

// The format of the resume record that a download keeps beside its part file (both named in
// companion_files.h). The engine writes and reads it; nothing else does.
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
