// RIFF/WAVE decoding. Every size the file states is checked against the bytes
// actually there before anything is read, so a lying or cut file is refused
// rather than read past its end.
//
// Two choices about imperfect files:
//  - A chunk (data included) whose stated size runs past the end of the file
//    is refused: the file was cut or its header lies, and playing whatever is
//    left would hide that.
//  - A data chunk that ends with part of a frame is refused too. The frame
//    size comes from the fmt chunk, so a remainder means the format and the
//    data disagree; guessing which one is right would play noise.
// The one leniency: the pad byte after an odd-sized last chunk may be missing,
// as many writers leave it out and no audio is lost.
#include "base/wav.h"

#include <algorithm>
#include <array>
#include <climits>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string_view>

#include "base/errors.h"
#include "base/utf8.h"

namespace indir {
namespace {

using Bytes = std::span<const std::uint8_t>;

constexpr std::size_t kChunkHeaderSize = 8;
constexpr std::size_t kFmtSize = 16;
constexpr std::size_t kExtensibleFmtSize = 40;
constexpr std::uint16_t kFormatPcm = 0x0001;
constexpr std::uint16_t kFormatExtensible = 0xFFFE;

// Bytes 2..15 of every extensible subformat GUID; bytes 0..1 carry the
// plain format code (1 for PCM).
constexpr std::array<std::uint8_t, 14> kSubformatGuidTail = {
    0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

struct Chunk {
  std::string_view id;
  Bytes body;
};

struct Format {
  std::uint16_t tag = 0;
  std::uint16_t channels = 0;
  std::uint32_t rate = 0;
  std::uint16_t block_align = 0;
  std::uint16_t bits = 0;
};

std::uint16_t le16(Bytes b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

std::uint32_t le32(Bytes b, std::size_t at) {
  return static_cast<std::uint32_t>(le16(b, at)) |
         (static_cast<std::uint32_t>(le16(b, at + 2)) << 16);
}

std::string_view fourcc(Bytes b, std::size_t at) {
  return {reinterpret_cast<const char*>(b.data() + at), 4};
}

// A chunk id fit for a message: bytes outside printable ASCII become '?'.
std::string printable(std::string_view id) {
  std::string out(id);
  for (char& c : out) {
    if (c < 0x20 || c > 0x7E) c = '?';
  }
  return out;
}

[[noreturn]] void refuse(const std::string& reason) { throw CueError(reason); }

// The part of `data` the RIFF header covers, after "WAVE".
Bytes riff_body(Bytes data) {
  if (data.size() < 12 || fourcc(data, 0) != "RIFF" || fourcc(data, 8) != "WAVE") {
    refuse("WAV dosyası değil (RIFF/WAVE başlığı yok)");
  }
  const std::uint64_t stated = le32(data, 4);
  if (stated < 4) refuse("RIFF başlığındaki boyut geçersiz");
  if (stated > data.size() - 8) {
    refuse("dosya kesik (başlık " + std::to_string(stated + 8) + " bayt bildiriyor, dosyada " +
           std::to_string(data.size()) + " bayt var)");
  }
  return data.subspan(12, static_cast<std::size_t>(stated) - 4);
}

// Splits the RIFF body into chunks. Fewer than 8 trailing bytes cannot hold a
// chunk and are ignored as padding.
std::vector<Chunk> split_chunks(Bytes body) {
  std::vector<Chunk> chunks;
  std::size_t at = 0;
  while (body.size() - at >= kChunkHeaderSize) {
    const std::string_view id = fourcc(body, at);
    const std::uint32_t size = le32(body, at + 4);
    at += kChunkHeaderSize;
    if (size > body.size() - at) {
      std::string reason = "\"";  // built up in steps: GCC 12 misreads '"' + string&& at -O3
      reason += printable(id);
      reason += "\" bölümü dosyanın sonunu aşıyor (" + std::to_string(size) + " bayt bildiriyor, " +
                std::to_string(body.size() - at) + " bayt kaldı)";
      refuse(reason);
    }
    chunks.push_back({id, body.subspan(at, size)});
    at = std::min<std::size_t>(at + size + (size & 1u), body.size());
  }
  return chunks;
}

std::optional<Bytes> find_chunk(const std::vector<Chunk>& chunks, std::string_view id) {
  auto it = std::find_if(chunks.begin(), chunks.end(), [&](const Chunk& c) { return c.id == id; });
  if (it == chunks.end()) return std::nullopt;
  return it->body;
}

// Names for the encodings a user is most likely to meet, for the message.
constexpr struct {
  std::uint16_t tag;
  const char* name;
} kEncodingNames[] = {
    {0x0002, "ADPCM"}, {0x0003, "kayan noktalı"}, {0x0006, "A-law"},
    {0x0007, "µ-law"}, {0x0011, "IMA ADPCM"},     {0x0055, "MP3"},
};

std::string encoding_name(std::uint16_t tag) {
  for (const auto& e : kEncodingNames) {
    if (e.tag == tag) return e.name;
  }
  return "bilinmeyen";
}

[[noreturn]] void refuse_encoding(std::uint16_t tag) {
  refuse("desteklenmeyen ses kodlaması: " + encoding_name(tag) + " (biçim kodu " +
         std::to_string(tag) + "); yalnızca tamsayı PCM çalınabilir");
}

// Checks the WAVE_FORMAT_EXTENSIBLE tail of `fmt` and returns the format code
// its subformat GUID names.
std::uint16_t extensible_subformat(Bytes fmt, std::uint16_t bits) {
  if (fmt.size() < kExtensibleFmtSize || le16(fmt, 16) < 22) {
    refuse("genişletilmiş fmt bölümü çok kısa (" + std::to_string(fmt.size()) + " bayt)");
  }
  const std::uint16_t valid_bits = le16(fmt, 18);
  if (valid_bits > bits) {
    refuse("geçerli bit sayısı (" + std::to_string(valid_bits) + ") örnek genişliğini (" +
           std::to_string(bits) + " bit) aşıyor");
  }
  const std::uint16_t code = le16(fmt, 24);
  if (!std::equal(kSubformatGuidTail.begin(), kSubformatGuidTail.end(), fmt.begin() + 26)) {
    refuse("genişletilmiş fmt bölümünde bilinmeyen alt biçim");
  }
  return code;
}

Format parse_fmt(Bytes fmt) {
  if (fmt.size() < kFmtSize) {
    refuse("fmt bölümü çok kısa (" + std::to_string(fmt.size()) + " bayt, en az 16 olmalı)");
  }
  Format f{le16(fmt, 0), le16(fmt, 2), le32(fmt, 4), le16(fmt, 12), le16(fmt, 14)};
  const std::uint16_t code = f.tag == kFormatExtensible ? extensible_subformat(fmt, f.bits) : f.tag;
  if (code != kFormatPcm) refuse_encoding(code);
  return f;
}

void check_format(const Format& f) {
  if (f.bits != 8 && f.bits != 16 && f.bits != 24 && f.bits != 32) {
    refuse("desteklenmeyen örnek genişliği: " + std::to_string(f.bits) +
           " bit (8, 16, 24 ya da 32 olmalı)");
  }
  if (f.channels == 0) refuse("kanal sayısı sıfır");
  if (f.rate == 0) refuse("örnekleme hızı sıfır");
  if (f.rate > INT_MAX) refuse("örnekleme hızı geçersiz: " + std::to_string(f.rate));
  const int expected_align = f.channels * (f.bits / 8);
  if (f.block_align != expected_align) {
    refuse("blok hizası tutarsız (" + std::to_string(f.block_align) + " bayt bildiriyor, " +
           std::to_string(f.channels) + " kanal × " + std::to_string(f.bits / 8) +
           " bayt = " + std::to_string(expected_align) + " olmalı)");
  }
}

}  // namespace

Pcm parse_wav(Bytes data) {
  const std::vector<Chunk> chunks = split_chunks(riff_body(data));
  const std::optional<Bytes> fmt = find_chunk(chunks, "fmt ");
  if (!fmt) refuse("biçim bölümü (fmt) yok");
  const Format f = parse_fmt(*fmt);
  check_format(f);
  const std::optional<Bytes> samples = find_chunk(chunks, "data");
  if (!samples) refuse("ses verisi bölümü (data) yok");
  if (samples->size() % f.block_align != 0) {
    refuse("ses verisi yarım bir çerçeveyle bitiyor (" + std::to_string(samples->size()) +
           " bayt, çerçeve " + std::to_string(f.block_align) + " bayt)");
  }
  return Pcm{{samples->begin(), samples->end()}, f.channels, f.bits / 8, static_cast<int>(f.rate)};
}

Pcm read_wav(const std::filesystem::path& path) {
  // The name in UTF-8 whatever the system's own encoding of paths: a Windows folder may be named
  // in any script.
  const std::string context = "\"" + quote_name(path_to_utf8(path)) + "\" ses dosyası okunamadı: ";
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) throw CueError(context + "dosya yok");
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec) throw CueError(context + "bir dosya değil");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw CueError(context + "dosya açılamadı");
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (in.gcount() != static_cast<std::streamsize>(bytes.size())) {
    throw CueError(context + "okuma hatası");
  }
  try {
    return parse_wav(bytes);
  } catch (const CueError& e) {
    throw CueError(context + e.what());
  }
}

std::chrono::microseconds pcm_duration(const Pcm& pcm) {
  if (pcm.channels <= 0 || pcm.frame_rate <= 0 || pcm.sample_width < 1 || pcm.sample_width > 4) {
    throw CueError("ses verisi geçersiz (" + std::to_string(pcm.channels) + " kanal, " +
                   std::to_string(pcm.sample_width) + " bayt, " + std::to_string(pcm.frame_rate) +
                   " Hz)");
  }
  const auto frames =
      static_cast<std::int64_t>(pcm.bytes.size()) / (pcm.channels * pcm.sample_width);
  return std::chrono::microseconds(frames * 1'000'000 / pcm.frame_rate);
}

}  // namespace indir
