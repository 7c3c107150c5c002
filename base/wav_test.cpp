/*
 * Builds WAV files byte by byte in memory, feeds them to parse_wav, and checks either the decoded
 * Pcm or a fragment of the refusal message. The builders nest: a body becomes a chunk with its own
 * header, and chunks are joined under one outer RIFF header, so a case can spoil one field while
 * the rest stays consistent. A second group goes through read_wav, with broken paths in a
 * temporary folder and with the cue files of the source tree. The last group hands ready-made Pcm
 * values straight to pcm_duration, with no parsing involved.
 */
#include "base/wav.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "base/errors.h"
#include "tests/support/temp_folder.h"

namespace indir {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// --- A tiny WAV builder: every size can be made to lie.

void put16(Bytes& b, std::uint32_t v) {
  // Low byte first, as le16 reads it back. The cast drops everything above the low 16 bits, so a
  // larger value is silently shortened.
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}

// The low half goes first, which keeps all four bytes little-endian: 8000 is 0x1F40 and comes out
// as 40 1F 00 00.
void put32(Bytes& b, std::uint32_t v) {
  put16(b, v & 0xFFFF);
  put16(b, v >> 16);
}

// The length of `id` is not checked. It must be four characters, hence the space in "fmt ", or
// every field after it shifts away from the offsets the parser reads.
void put_id(Bytes& b, std::string_view id) { b.insert(b.end(), id.begin(), id.end()); }

/// A chunk with its true size unless `stated` says otherwise; odd bodies get a
/// pad byte unless `pad` is false.
Bytes chunk(std::string_view id, const Bytes& body, std::optional<std::uint32_t> stated = {},
            bool pad = true) {
  Bytes b;
  put_id(b, id);
  // A false `stated` changes only this field. The body is still written whole and riff() counts
  // the real bytes, so the lie gets past the outer size check and is met in split_chunks.
  put32(b, stated.value_or(static_cast<std::uint32_t>(body.size())));
  b.insert(b.end(), body.begin(), body.end());
  // The pad follows the real body length, not the stated one, and is not counted in the size: {7,
  // 7, 7} gives 8 + 3 + 1 = 12 bytes with a stated size of 3.
  if (pad && body.size() % 2 == 1) b.push_back(0);
  return b;
}

Bytes riff(std::initializer_list<Bytes> chunks, std::string_view form = "WAVE") {
  Bytes body;
  put_id(body, form);
  for (const Bytes& c : chunks) body.insert(body.end(), c.begin(), c.end());
  Bytes b;
  put_id(b, "RIFF");
  // The size counts the form id and the chunks but not the 8 bytes of "RIFF" and the size itself.
  // A 24-byte fmt chunk and a 12-byte data chunk give 4 + 36 = 40 in a file of 48 bytes.
  put32(b, static_cast<std::uint32_t>(body.size()));
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

/// A 16-byte fmt body; block align is channels * bits / 8 unless given.
Bytes fmt_body(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits,
               std::optional<std::uint16_t> block_align = {}) {
  // The division rounds down, so widths that are not whole bytes need an explicit value: one
  // channel of 4 bits would give 0, and one of 12 bits would give 1.
  const std::uint16_t align = block_align.value_or(static_cast<std::uint16_t>(channels * bits / 8));
  Bytes b;
  put16(b, tag);
  put16(b, channels);
  put32(b, rate);
  // Bytes per second. parse_fmt skips these four bytes, so they only keep the later fields at
  // their offsets.
  put32(b, rate * align);
  put16(b, align);
  put16(b, bits);
  return b;
}

Bytes fmt(std::uint16_t channels, std::uint32_t rate, std::uint16_t bits) {
  return chunk("fmt ", fmt_body(1, channels, rate, bits));
}

/// A WAVE_FORMAT_EXTENSIBLE fmt chunk whose subformat GUID carries `code`.
Bytes fmt_extensible(std::uint16_t channels, std::uint16_t bits, std::uint16_t valid_bits,
                     std::uint16_t code, std::uint8_t guid_last = 0x71) {
  Bytes b = fmt_body(0xFFFE, channels, 8000, bits);
  // The count of bytes after this field: 2 + 4 + 2 + 14 = 22. With the 16 plain bytes and the
  // field itself the body is 40 bytes, the least extensible_subformat accepts.
  put16(b, 22);
  put16(b, valid_bits);
  put32(b, 0);  // speaker positions
  put16(b, code);
  // Must match kSubformatGuidTail byte for byte. Only the last byte can be varied, which is enough
  // to make the subformat unknown.
  const Bytes guid_rest = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                           0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, guid_last};
  b.insert(b.end(), guid_rest.begin(), guid_rest.end());
  return chunk("fmt ", b);
}

Bytes data(const Bytes& samples, std::optional<std::uint32_t> stated = {}, bool pad = true) {
  return chunk("data", samples, stated, pad);
}

// `drop` must not exceed the size, or the subtraction wraps around. The headers are left as they
// were, so the RIFF size then promises more bytes than remain.
Bytes cut(Bytes b, std::size_t drop) {
  b.resize(b.size() - drop);
  return b;
}

// No header counts the added bytes. The refusal cases also use this as plain concatenation, to put
// "RIFX" in front of a good file's remainder.
Bytes with_trailer(Bytes b, const Bytes& extra) {
  b.insert(b.end(), extra.begin(), extra.end());
  return b;
}

// Four bytes make whole frames in several layouts: four of mono 8-bit, two of mono 16-bit, one of
// stereo 16-bit or mono 32-bit.
const Bytes kFour = {1, 2, 3, 4};

TEST(ParseWav, AcceptsWellFormedLayouts) {
  struct {
    const char* name;
    Bytes file;
    // In order: bytes, channels, bytes per sample, rate. The width is the container's, so 24 bits
    // with 20 valid ones is expected as 3.
    Pcm expected;
  } cases[] = {
      {"plain 16-bit stereo", riff({fmt(2, 8000, 16), data(kFour)}), {kFour, 2, 2, 8000}},
      {"unknown chunk before fmt",
       riff({chunk("LIST", {9, 9, 9, 9}), fmt(1, 8000, 8), data(kFour)}),
       {kFour, 1, 1, 8000}},
      {"odd chunk with pad byte",
       riff({fmt(1, 8000, 16), chunk("junk", {7, 7, 7}), data(kFour)}),
       {kFour, 1, 2, 8000}},
      {"data before fmt", riff({data(kFour), fmt(1, 22050, 32)}), {kFour, 1, 4, 22050}},
      {"odd last chunk without pad byte",
       riff({fmt(1, 8000, 8), data({5, 6, 7}, {}, false)}),
       {{5, 6, 7}, 1, 1, 8000}},
      {"extensible 24-bit with 20 valid bits",
       riff({fmt_extensible(1, 24, 20, 1), data({1, 2, 3})}),
       {{1, 2, 3}, 1, 3, 8000}},
      {"bytes after the RIFF end ignored",
       with_trailer(riff({fmt(1, 8000, 8), data(kFour)}), {1, 2}),
       {kFour, 1, 1, 8000}},
      {"empty data", riff({fmt(2, 44100, 16), data({})}), {{}, 2, 2, 44100}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Catching the refusal here ties it to the traced case and lets the remaining cases run.
    try {
      const Pcm pcm = parse_wav(c.file);
      EXPECT_EQ(pcm.bytes, c.expected.bytes);
      EXPECT_EQ(pcm.channels, c.expected.channels);
      EXPECT_EQ(pcm.sample_width, c.expected.sample_width);
      EXPECT_EQ(pcm.frame_rate, c.expected.frame_rate);
    } catch (const CueError& e) {
      ADD_FAILURE() << "refused: " << e.what();
    }
  }
}

TEST(ParseWav, RefusesMalformedOrUnsupportedFiles) {
  // 48 bytes long. Its first 10 bytes fall short of the 12 that riff_body needs, and cutting 3
  // leaves 45 where the header promises 48.
  const Bytes good = riff({fmt(1, 8000, 16), data(kFour)});
  struct {
    const char* name;
    Bytes file;
    const char* reason;  // part of the message
  } cases[] = {
      {"empty", {}, "RIFF/WAVE başlığı yok"},
      {"header cut short", Bytes(good.begin(), good.begin() + 10), "RIFF/WAVE başlığı yok"},
      {"not RIFF", with_trailer({'R', 'I', 'F', 'X'}, Bytes(good.begin() + 4, good.end())),
       "RIFF/WAVE başlığı yok"},
      {"not WAVE", riff({fmt(1, 8000, 16), data(kFour)}, "AVI "), "RIFF/WAVE başlığı yok"},
      {"file cut inside data", cut(good, 3), "dosya kesik"},
      {"data size lies", riff({fmt(1, 8000, 16), data(kFour, 1000)}),
       "\"data\" bölümü dosyanın sonunu aşıyor (1000 bayt"},
      {"fmt size lies", riff({chunk("fmt ", fmt_body(1, 1, 8000, 16), 0xFFFFFFF0)}),
       "\"fmt \" bölümü dosyanın sonunu aşıyor"},
      {"fmt too short", riff({chunk("fmt ", Bytes(14, 1)), data(kFour)}), "fmt bölümü çok kısa"},
      {"extensible fmt too short",
       riff({chunk("fmt ", fmt_body(0xFFFE, 1, 8000, 16)), data(kFour)}),
       "genişletilmiş fmt bölümü çok kısa"},
      {"no fmt", riff({data(kFour)}), "(fmt) yok"},
      {"no data", riff({fmt(1, 8000, 16), chunk("LIST", kFour)}), "(data) yok"},
      {"float", riff({chunk("fmt ", fmt_body(3, 1, 8000, 32)), data(kFour)}), "kayan noktalı"},
      {"A-law", riff({chunk("fmt ", fmt_body(6, 1, 8000, 8)), data(kFour)}), "A-law"},
      {"ADPCM", riff({chunk("fmt ", fmt_body(2, 1, 8000, 4, 256)), data(kFour)}), "ADPCM"},
      {"extensible float", riff({fmt_extensible(1, 32, 32, 3), data(kFour)}), "kayan noktalı"},
      {"extensible unknown GUID", riff({fmt_extensible(1, 16, 16, 1, 0x72), data(kFour)}),
       "bilinmeyen alt biçim"},
      {"valid bits above container", riff({fmt_extensible(1, 16, 24, 1), data(kFour)}),
       "geçerli bit sayısı (24)"},
      {"12-bit", riff({chunk("fmt ", fmt_body(1, 1, 8000, 12, 2)), data(kFour)}),
       "örnek genişliği: 12 bit"},
      {"zero channels", riff({fmt(0, 8000, 16), data(kFour)}), "kanal sayısı sıfır"},
      {"zero rate", riff({fmt(1, 0, 16), data(kFour)}), "örnekleme hızı sıfır"},
      {"block align off", riff({chunk("fmt ", fmt_body(1, 2, 8000, 16, 2)), data(kFour)}),
       "blok hizası tutarsız"},
      {"partial last frame", riff({fmt(2, 8000, 16), data({1, 2, 3, 4, 5, 6})}), "yarım"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      parse_wav(c.file);
      ADD_FAILURE() << "accepted";
    } catch (const CueError& e) {
      // Matching the reason shows that the intended check refused the file, not an earlier one.
      // The spoiled field must therefore be the first fault met: 12-bit samples are refused for
      // their width before the block align is compared.
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
    }
  }
}

// --- Files on disk.

class TempDir : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return (folder_ / name).string(); }

  void write(const std::string& name, const Bytes& bytes) const {
    // The stream closes when the function returns, so the bytes are in the file before a test
    // reads it.
    std::ofstream out(path(name), std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  }

  static Bytes slurp(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  TempFolder folder_{"indir-wav"};
};

using ReadWav = TempDir;

TEST_F(ReadWav, NamesTheFileAndTheReason) {
  // The header promises 48 bytes and 46 are left, so the reason comes from parse_wav and read_wav
  // adds the file name.
  write("cut.wav", cut(riff({fmt(1, 8000, 16), data(kFour)}), 2));
  // A directory passes the existence check, so this case relies on file_size reporting an error
  // for it.
  fs::create_directory(path("folder.wav"));
  struct {
    std::string file;
    const char* reason;
  } cases[] = {
      {path("missing.wav"), "dosya yok"},
      {path("folder.wav"), "bir dosya değil"},
      {path("cut.wav"), "dosya kesik"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    try {
      read_wav(c.file);
      ADD_FAILURE() << "accepted";
    } catch (const CueError& e) {
      const std::string message = e.what();
      EXPECT_NE(message.find("\"" + c.file + "\""), std::string::npos) << message;
      EXPECT_NE(message.find(c.reason), std::string::npos) << message;
    }
  }
}

// The cues the program ships: short, small, 16-bit, at a rate every device takes.
TEST(ShippedCues, AreShortSmall16BitFiles) {
  // Two steps up from this source file's own path, then into sound/. If the compiler was given a
  // relative path, the result depends on the working directory.
  const fs::path sound = fs::path(__FILE__).parent_path().parent_path() / "sound";
  for (const char* name : {"start.wav", "exit.wav", "error.wav"}) {
    const std::string file = (sound / name).string();
    SCOPED_TRACE(file);
    const Pcm pcm = read_wav(file);
    EXPECT_EQ(pcm.sample_width, 2);
    EXPECT_TRUE(pcm.channels == 1 || pcm.channels == 2) << pcm.channels;
    EXPECT_TRUE(pcm.frame_rate == 22050 || pcm.frame_rate == 44100) << pcm.frame_rate;
    // The 2 is the sample width expected above. The channel count cannot be zero here, as
    // parse_wav refuses that.
    const std::size_t frames = pcm.bytes.size() / static_cast<std::size_t>(pcm.channels * 2);
    EXPECT_GT(frames, 0u);
    EXPECT_LE(frames, static_cast<std::size_t>(pcm.frame_rate)) << "longer than one second";
    // Tighter than the one-second limit for some formats: a second of 16-bit stereo at 44100 Hz
    // takes 176400 bytes.
    EXPECT_LT(fs::file_size(file), 100u * 1024);
  }
}

// Nothing is validated, so impossible values can be built too. The contents do not matter, since
// pcm_duration looks only at the byte count.
Pcm silence(std::size_t bytes, int channels, int width, int rate) {
  return Pcm{std::vector<std::uint8_t>(bytes), channels, width, rate};
}

TEST(PcmDuration, CountsWholeFramesAtTheRate) {
  struct {
    Pcm pcm;
    std::int64_t expected_us;
  } cases[] = {
      {silence(88200, 1, 2, 44100), 1'000'000},  // 16-bit mono, one second
      {silence(88200, 2, 2, 22050), 1'000'000},  // 16-bit stereo: frames are 4 bytes
      {silence(9, 3, 3, 8000), 125},             // one 24-bit frame of three channels
      {silence(7, 2, 2, 8000), 125},             // the partial second frame does not count
      {silence(0, 1, 1, 8000), 0},
      {silence(4, 1, 1, 3), 1'333'333},  // rounds down
  };
  for (const auto& c : cases) {
    // For 7 bytes of 16-bit stereo, 7 / 4 gives one frame, and 1 * 1'000'000 / 8000 gives 125.
    // Both divisions round down.
    EXPECT_EQ(pcm_duration(c.pcm).count(), c.expected_us)
        << c.pcm.bytes.size() << " bytes, " << c.pcm.channels << " ch, " << c.pcm.sample_width
        << " B, " << c.pcm.frame_rate << " Hz";
  }
}

TEST(PcmDuration, RefusesPcmThatDescribesNoSound) {
  // Each value spoils one field: no channels, no rate, then a width just below and just above the
  // range 1 to 4. The zeros would otherwise end up as divisors.
  const Pcm cases[] = {silence(4, 0, 2, 8000), silence(4, 1, 2, 0), silence(4, 1, 0, 8000),
                       silence(4, 1, 5, 8000)};
  for (const Pcm& pcm : cases) {
    EXPECT_THROW(pcm_duration(pcm), CueError)
        << pcm.channels << " ch, " << pcm.sample_width << " B, " << pcm.frame_rate << " Hz";
  }
}

}  // namespace
}  // namespace indir
