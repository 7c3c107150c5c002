#include "mp4/mp4_sample_entry.h"

#include <string>

#include "base/errors.h"

namespace indir {
namespace {

// Where a sample entry's own fields end and its child boxes begin.
constexpr std::size_t kVisualFieldsBytes = 78;
constexpr std::size_t kSoundFieldsBytes = 28;
// A sound entry of version 1 or 2 (the QuickTime layouts) has more fields.
constexpr std::size_t kSoundVersionExtra[] = {0, 16, 36};

constexpr std::uint8_t kEsDescriptor = 3;
constexpr std::uint8_t kDecoderConfigDescriptor = 4;
constexpr std::uint8_t kDecoderSpecificInfo = 5;
// The object types of AAC: MPEG-4 audio, and the three profiles of MPEG-2 AAC.
constexpr std::uint8_t kAacObjectTypes[] = {0x40, 0x66, 0x67, 0x68};

[[noreturn]] void fail(std::string_view file, std::string_view what) {
  throw MediaFormatError(std::string(file) + " bozuk: " + std::string(what));
}

std::string_view children_of(const Box& entry, std::string_view file) {
  std::size_t fields = kVisualFieldsBytes;
  if (entry.type == "mp4a") {
    BoxReader in(entry.body, file, entry.type);
    in.skip(8);
    const std::uint16_t version = in.u16();
    if (version > 2) in.fail("sürümü bilinmiyor");
    fields = kSoundFieldsBytes + kSoundVersionExtra[version];
  }
  if (entry.body.size() < fields) BoxReader(entry.body, file, entry.type).fail("kısa");
  return entry.body.substr(fields);
}

void check_avcc(const Box& avcc, bool parameter_sets_inside, std::string_view file) {
  BoxReader in(avcc.body, file, avcc.type);
  if (in.u8() != 1) in.fail("sürümü bilinmiyor");
  in.skip(3);  // profile, compatibility, level
  if ((in.u8() & 0x3) == 2) in.fail("NAL boyu 3 bayt olamaz");
  const int sequence_sets = in.u8() & 0x1f;
  for (int i = 0; i < sequence_sets; ++i) in.skip(in.u16());
  const int picture_sets = in.u8();
  for (int i = 0; i < picture_sets; ++i) in.skip(in.u16());
  if (parameter_sets_inside && (sequence_sets == 0 || picture_sets == 0)) {
    in.fail("parametre kümelerini taşımıyor");
  }
}

// Reads the tag and the size (one to four bytes of seven bits) of a descriptor inside an esds.
std::uint32_t descriptor(BoxReader& in, std::uint8_t tag) {
  if (in.u8() != tag) in.fail("AAC yapılandırması taşımıyor");
  std::uint32_t size = 0;
  for (int i = 0; i < 4; ++i) {
    const std::uint8_t byte = in.u8();
    size = (size << 7) | (byte & 0x7f);
    if ((byte & 0x80) == 0) break;
  }
  return size;
}

void check_esds(const Box& esds, std::string_view file) {
  BoxReader in(esds.body, file, esds.type);
  in.skip(4);  // version, flags
  descriptor(in, kEsDescriptor);
  in.skip(2);  // ES_ID
  const std::uint8_t flags = in.u8();
  if ((flags & 0x80) != 0) in.skip(2);        // the stream it depends on
  if ((flags & 0x40) != 0) in.skip(in.u8());  // a URL
  if ((flags & 0x20) != 0) in.skip(2);        // OCR stream
  descriptor(in, kDecoderConfigDescriptor);
  const std::uint8_t object_type = in.u8();
  bool aac = false;
  for (std::uint8_t type : kAacObjectTypes) aac = aac || object_type == type;
  if (!aac) in.fail("AAC yapılandırması taşımıyor");
  in.skip(12);  // stream type, buffer size, bit rates
  const std::uint32_t config = descriptor(in, kDecoderSpecificInfo);
  if (config < 2) in.fail("AAC yapılandırması taşımıyor");
  in.skip(config);
}

// The avcC or esds of `entry`, which must have one.
Box config_of(const Box& entry, std::string_view file) {
  const bool picture = entry.type != "mp4a";
  const std::vector<Box> children = child_boxes(children_of(entry, file), file, entry.type);
  const Box* config = find_box(children, picture ? "avcC" : "esds");
  if (config == nullptr) {
    fail(file, std::string(entry.type) + " örnek tanımında " + (picture ? "avcC" : "esds") +
                   " kutusu yok");
  }
  return *config;
}

}  // namespace

void check_sample_entry(const Box& entry, std::string_view file) {
  const Box config = config_of(entry, file);
  if (entry.type == "mp4a") return check_esds(config, file);
  check_avcc(config, entry.type == "avc1", file);
}

int nal_length_size(const Box& entry, std::string_view file) {
  const Box avcc = config_of(entry, file);
  check_avcc(avcc, entry.type == "avc1", file);
  return (static_cast<unsigned char>(avcc.body[4]) & 0x3) + 1;
}

}  // namespace indir
