#include "mp4/mp4_tags.h"

#include <gtest/gtest.h>

#include <string>

#include "mp4/mp4_boxes.h"

namespace indir {
namespace {

// A udta (all a moov body needs to hold here) of one ilst item `type` with one data box of
// `data_type` holding `text`, its meta a full box (ISO) or not (QuickTime).
std::string udta_with_item(std::string_view type, std::uint32_t data_type, std::string_view text,
                           bool full_meta = true) {
  BoxWriter w;
  w.begin("udta");
  full_meta ? w.begin_full("meta", 0, 0) : w.begin("meta");
  w.begin_full("hdlr", 0, 0);
  w.u32(0);
  w.bytes("mdirappl");
  w.zeros(9);
  w.end();
  w.begin("ilst");
  w.begin(type);
  w.begin("data");
  w.u32(data_type);
  w.u32(0);
  w.bytes(text);
  w.end();
  w.end();
  w.end();
  w.end();
  w.end();
  return w.release();
}

TEST(Mp4TagsTest, WhatIsWrittenIsReadBack) {
  const struct {
    const char* name;
    Mp4Tags tags;
  } cases[] = {
      {"Turkish title with emoji", {"Çılgın Türk müziği 🎵🔥 — canlı", "Şarkıcı Ğ"}},
      {"title only", {"Başlık", ""}},
      {"channel only", {"", "Kanal"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Mp4Tags read = read_tags(build_udta(c.tags));  // a moov body of only the udta;
    EXPECT_EQ(read.title, c.tags.title);
    EXPECT_EQ(read.channel, c.tags.channel);
  }
  EXPECT_EQ(build_udta({}), "");
}

// The boxes players look for: meta as a full box, its handler "mdir" by "appl", an item only for
// a text there is, each with one data box of UTF-8 text.
TEST(Mp4TagsTest, WritesTheBoxesPlayersRead) {
  const std::string udta = build_udta({"Ad", ""});
  // Sizes: data 8+8+2 = 18, ©nam 26, ilst 34, hdlr 33, meta 8+4+33+34 = 79, udta 87.
  BoxReader in(udta, "f", "udta");
  EXPECT_EQ(in.u32(), 87u);
  EXPECT_EQ(in.bytes(4), "udta");
  EXPECT_EQ(in.u32(), 79u);
  EXPECT_EQ(in.bytes(8), std::string_view("meta\0\0\0\0", 8));
  EXPECT_EQ(in.u32(), 33u);
  EXPECT_EQ(in.bytes(24), std::string_view("hdlr\0\0\0\0\0\0\0\0mdirappl\0\0\0\0", 24));
  in.skip(5);
  EXPECT_EQ(in.u32(), 34u);
  EXPECT_EQ(in.bytes(4), "ilst");
  EXPECT_EQ(in.u32(), 26u);
  EXPECT_EQ(in.bytes(4), "\xa9nam");
  EXPECT_EQ(in.u32(), 18u);
  EXPECT_EQ(in.bytes(14), std::string_view("data\0\0\0\1\0\0\0\0Ad", 14));
  EXPECT_EQ(in.remaining(), 0u);
}

// What is not read: tags kept another way, or damaged, give empty texts and no error.
TEST(Mp4TagsTest, ReadsOnlyWellFormedTextTags) {
  const struct {
    const char* name;
    std::string moov;
    const char* title;
  } cases[] = {
      {"a QuickTime meta, not a full box", udta_with_item("\xa9nam", 1, "Eski", false), "Eski"},
      {"ill-formed UTF-8 made well-formed", udta_with_item("\xa9nam", 1, "a\xff"), "a\xef\xbf\xbd"},
      {"a number, not text", udta_with_item("\xa9nam", 21, "\x01"), ""},
      {"another item", udta_with_item("desc", 1, "açıklama"), ""},
      {"no udta", "", ""},
      {"a damaged udta", udta_with_item("\xa9nam", 1, "x").substr(0, 30), ""},
      {"a meta too short for its version and flags",
       std::string("\0\0\0\x10udta\0\0\0\x08meta", 16), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_tags(c.moov).title, c.title);
  }
}

}  // namespace
}  // namespace indir
