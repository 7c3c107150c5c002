/*
 * Builds sample entries byte by byte and checks which ones check_sample_entry takes and which it
 * refuses. A general builder lays out an entry with a single child box, and two wrappers fix the
 * field lengths for pictures and for AAC sound. The table test starts from one good avcC and one
 * good esds, damages copies of them, and compares the whole error text.
 */
#include "mp4/mp4_sample_entry.h"

#include <gtest/gtest.h>

#include <string>

#include "base/errors.h"
#include "mp4/mp4_test_fixtures.h"

namespace indir {
namespace {

using mp4_fixtures::kAacDescriptors;
using mp4_fixtures::kAvcParameterSets;

// A sample entry of `type` whose own fields take `fields` bytes (a sound entry's version in its
// ninth and tenth), then one child box `child` with `body` (an esds as a full box).
std::string entry(std::string_view type, std::size_t fields, std::uint16_t version,
                  std::string_view child, std::string_view body) {
  BoxWriter w;
  w.begin(type);
  w.zeros(8);
  w.u16(version);
  // Ten bytes are already written, so 78 leaves 68 zeros; `fields` below 10 would wrap around.
  w.zeros(fields - 10);
  // check_esds skips four bytes before the first descriptor, while check_avcc reads its version
  // from the first byte.
  child == "esds" ? w.begin_full(child, 0, 0) : w.begin(child);
  w.bytes(body);
  w.end();
  w.end();
  return w.release();
}

std::string avc(std::string_view type, std::string_view avcc) {
  return entry(type, 78, 0, "avcC", avcc);
}

// Version 1 adds 16 bytes to the 28. An unknown version can keep 28, since it is refused before
// the length matters.
std::string aac(std::string_view esds, std::uint16_t version = 0) {
  return entry("mp4a", version == 1 ? 44 : 28, version, "esds", esds);
}

// The explicit length keeps the zero byte, which would otherwise end the literal.
const std::string kAvcc = std::string("\x01\x64\x00\x28", 4) + std::string(kAvcParameterSets);
const std::string kEsds(kAacDescriptors);

// The same descriptors with the object type (the 8th byte) changed.
std::string esds_of_object(char type) {
  std::string esds = kEsds;
  // Index 7 holds because the flags are zero and each size takes one byte: 03 19, 00 01, 00, 04
  // 11, then the type.
  esds[7] = type;
  return esds;
}

// The cuts are exact: 10 bytes of kAvcc leave two of a four-byte sequence set, and 20 bytes of
// kEsds stop just before tag 5.
TEST(SampleEntryTest, TakesWhatADecoderCanStartFromAndRefusesTheRest) {
  const struct {
    const char* name;
    std::string entry;
    const char* refusal;  // nullptr: taken
  } cases[] = {
      {"avc1 with its parameter sets", avc("avc1", kAvcc), nullptr},
      {"avc3, parameter sets in the stream",
       avc("avc3", std::string("\x01\x64\x00\x28\xff\xe0\x00", 7)), nullptr},
      {"avc1 without parameter sets", avc("avc1", std::string("\x01\x64\x00\x28\xff\xe0\x00", 7)),
       "avcC kutusu parametre kümelerini taşımıyor"},
      {"avcC of an unknown version", avc("avc1", "\x02" + kAvcc.substr(1)),
       "avcC kutusu sürümü bilinmiyor"},
      {"avcC cut inside a parameter set", avc("avc1", kAvcc.substr(0, 10)), "avcC kutusu kısa"},
      {"avc1 with another child", entry("avc1", 78, 0, "btrt", kAvcc),
       "avc1 örnek tanımında avcC kutusu yok"},
      {"avc1 shorter than its fields",
       std::string("\0\0\0\x30"
                   "avc1",
                   8) +
           std::string(40, '\0'),
       "avc1 kutusu kısa"},
      {"AAC", aac(kEsds), nullptr},
      {"AAC in a version 1 sound entry", aac(kEsds, 1), nullptr},
      {"MPEG-2 AAC LC", aac(esds_of_object('\x67')), nullptr},
      {"MP3, not AAC", aac(esds_of_object('\x6b')), "esds kutusu AAC yapılandırması taşımıyor"},
      {"no AudioSpecificConfig", aac(kEsds.substr(0, 20)), "esds kutusu kısa"},
      {"an empty AudioSpecificConfig", aac(kEsds.substr(0, 21) + std::string("\0", 1)),
       "esds kutusu AAC yapılandırması taşımıyor"},
      {"no ES descriptor", aac("\x04" + kEsds.substr(1)),
       "esds kutusu AAC yapılandırması taşımıyor"},
      {"a sound entry of an unknown version", aac(kEsds, 3), "mp4a kutusu sürümü bilinmiyor"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Box> boxes = child_boxes(c.entry, "f", "stsd");
    ASSERT_EQ(boxes.size(), 1u);
    try {
      check_sample_entry(boxes[0], "görüntü dosyası");
      // Reached only when nothing was thrown, so a case that expects a refusal fails here.
      EXPECT_EQ(c.refusal, nullptr) << "taken";
    } catch (const MediaFormatError& e) {
      // Must stop the test on null, because the next line appends c.refusal to a string.
      ASSERT_NE(c.refusal, nullptr) << e.what();
      EXPECT_EQ(std::string(e.what()), std::string("görüntü dosyası bozuk: ") + c.refusal);
    }
  }
}

}  // namespace
}  // namespace indir
