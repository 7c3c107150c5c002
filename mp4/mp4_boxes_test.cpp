/*
 * Tests the box code on small buffers built by hand. raw_box() and large_box() make input with any
 * size field, which the reading tests split, list or expect to be refused, while the writer test
 * builds nested boxes and reads them back through child_boxes() and BoxReader.
 */
#include "mp4/mp4_boxes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/errors.h"
#include "mp4/mp4_test_fixtures.h"

namespace indir {

namespace {

// `size` is written as given, not worked out from `body`, so a case can claim too much, too little
// or 0.
std::string raw_box(std::uint32_t size, std::string_view type, std::string_view body) {
  std::string box;
  append_be<4>(box, size);
  return box + std::string(type) + std::string(body);
}

// The 32-bit size of 1 announces a 64-bit one after the type, making the header 16 bytes: a body
// of "123" needs a size of 19.
std::string large_box(std::uint64_t size, std::string_view type, std::string_view body) {
  std::string box;
  append_be<4>(box, 1);
  box += type;
  append_be<8>(box, size);
  return box + std::string(body);
}

TEST(ChildBoxesTest, SplitsBodiesAndRefusesOverflows) {
  const struct {
    const char* name;
    std::string body;
    std::string expected;  // "type:body|..." or the error text
  } cases[] = {
      {"two boxes", raw_box(10, "abcd", "xy") + raw_box(8, "efgh", ""), "abcd:xy|efgh:|"},
      {"size 0 runs to the parent's end", raw_box(8, "abcd", "") + raw_box(0, "rest", "tail"),
       "abcd:|rest:tail|"},
      {"64-bit size", large_box(19, "wide", "123"), "wide:123|"},
      {"empty body", "", ""},
      {"past the parent", raw_box(12, "abcd", "xy"), "f bozuk: abcd kutusu üst kutusunun dışına"},
      {"smaller than its header", raw_box(7, "abcd", "xyz"), "abcd kutusu üst kutusunun"},
      {"64-bit size below its header", large_box(15, "wide", "123"), "wide kutusu üst kutusunun"},
      {"header cut short", raw_box(8, "abcd", "") + std::string(3, '\0'), "f bozuk: p kutusu kısa"},
      {"unprintable type is shown safely", raw_box(99, std::string("a\0\ncd", 4), ""),
       "a??c kutusu"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string got;
    try {
      for (const Box& box : child_boxes(c.body, "f", "p")) {
        got += std::string(box.type) + ":" + std::string(box.body) + "|";
        // The body must be the tail of the whole box, whichever header length came before it.
        EXPECT_EQ(box.whole.substr(box.whole.size() - box.body.size()), box.body);
      }
      // Reached only when nothing threw, so a case that expects an error text fails here if its
      // body is accepted.
      EXPECT_EQ(got, c.expected);
    } catch (const MediaFormatError& e) {
      EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
    }
  }
}

TEST(TopLevelBoxesTest, ListsHeadersWithTheirSizes) {
  mp4_fixtures::MemorySource source(raw_box(12, "ftyp", "isom") + large_box(20, "mdat", "abcd") +
                                    raw_box(0, "free", "to the end"));
  const std::vector<BoxHeader> boxes = list_top_level_boxes(source, "f");
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_EQ(boxes[1].type, "mdat");
  EXPECT_EQ(boxes[1].offset, 12u);
  EXPECT_EQ(boxes[1].header_size, 16u);
  EXPECT_EQ(read_box_body(source, boxes[1], "f", 100), "abcd");
  // The last box has size 0 and runs to the end of the file: 8 header bytes and 10 of text.
  EXPECT_EQ(boxes[2].size, 18u);
  // Its body is 10 bytes, one over the limit.
  EXPECT_THROW(read_box_body(source, boxes[2], "f", 9), MediaFormatError);
}

TEST(BoxWriterTest, NestedBoxesReadBack) {
  BoxWriter w;
  w.begin("moov");
  w.begin_full("mvhd", 1, 0x000203);
  w.u64(0x0102030405060708);
  w.end();
  w.begin("trak");
  w.end();
  w.end();
  const std::vector<Box> top = child_boxes(w.data(), "f", "dosya");
  ASSERT_EQ(top.size(), 1u);
  // The outer size must take in what was nested: 8 for moov, 20 for mvhd and 8 for trak make 36.
  EXPECT_EQ(top[0].whole.size(), w.data().size());
  const std::vector<Box> inner = child_boxes(top[0].body, "f", "moov");
  ASSERT_EQ(inner.size(), 2u);
  BoxReader in(inner[0].body, "f", "mvhd");
  // The version byte and the three flag bytes read together as one number, 1 and 0x000203.
  EXPECT_EQ(in.u32(), 0x01000203u);
  EXPECT_EQ(in.u64(), 0x0102030405060708u);
  // The 12 bytes of the body are used up by now, so even one more is too many.
  EXPECT_THROW(in.u8(), MediaFormatError);
  EXPECT_EQ(inner[1].type, "trak");
  EXPECT_TRUE(inner[1].body.empty());
}

}  // namespace

}  // namespace indir
