#include "mp4/mp4_tags.h"

#include <vector>

#include "base/errors.h"
#include "base/utf8.h"
#include "mp4/mp4_boxes.h"

namespace indir {
namespace {

// The item types begin with the byte 0xA9 ("©" in the Mac character set the names come from).
constexpr std::string_view kTitleItem = "\xa9nam";
constexpr std::string_view kChannelItem =
    "\xa9"
    "ART";
// A data box's type: in the well-known set (0), UTF-8 text without a count (1).
constexpr std::uint32_t kUtf8Text = 1;

void write_item(BoxWriter& w, std::string_view type, const std::string& text) {
  if (text.empty()) return;
  w.begin(type);
  w.begin("data");
  w.u32(kUtf8Text);
  w.u32(0);  // locale: any country, any language
  w.bytes(sanitize_utf8(text));
  w.end();
  w.end();
}

// The first UTF-8 text in the data boxes of `item`; "" when there is none.
std::string item_text(const Box& item) {
  for (const Box& data : child_boxes(item.body, "", item.type)) {
    if (data.type != "data") continue;
    BoxReader in(data.body, "", data.type);
    if (in.u32() != kUtf8Text) continue;
    in.skip(4);
    return sanitize_utf8(in.bytes(in.remaining()));
  }
  return {};
}

// A meta box's children. An ISO meta is a full box; the older QuickTime one is not, and there
// the children begin at once.
std::vector<Box> meta_children(const Box& meta) {
  const bool full = meta.body.size() < 8 || meta.body.substr(4, 4) != "hdlr";
  if (full && meta.body.size() < 4) return {};
  return child_boxes(meta.body.substr(full ? 4 : 0), "", meta.type);
}

const Box* find_child(const Box* parent, std::vector<Box>& store, std::string_view type) {
  if (parent == nullptr) return nullptr;
  store =
      parent->type == "meta" ? meta_children(*parent) : child_boxes(parent->body, "", parent->type);
  return find_box(store, type);
}

}  // namespace

std::string build_udta(const Mp4Tags& tags) {
  if (tags.title.empty() && tags.channel.empty()) return {};
  BoxWriter w;
  w.begin("udta");
  w.begin_full("meta", 0, 0);
  w.begin_full("hdlr", 0, 0);
  w.u32(0);
  w.bytes("mdir");
  w.bytes("appl");
  w.zeros(8);
  w.u8(0);  // no name
  w.end();
  w.begin("ilst");
  write_item(w, kTitleItem, tags.title);
  write_item(w, kChannelItem, tags.channel);
  w.end();
  w.end();
  w.end();
  return w.release();
}

Mp4Tags read_tags(std::string_view moov_body) {
  Mp4Tags tags;
  try {
    const std::vector<Box> moov = child_boxes(moov_body, "", "moov");
    std::vector<Box> udta, meta;
    const Box* ilst = find_child(find_child(find_box(moov, "udta"), udta, "meta"), meta, "ilst");
    if (ilst == nullptr) return tags;
    for (const Box& item : child_boxes(ilst->body, "", "ilst")) {
      if (item.type == kTitleItem && tags.title.empty()) tags.title = item_text(item);
      if (item.type == kChannelItem && tags.channel.empty()) tags.channel = item_text(item);
    }
  } catch (const MediaFormatError&) {
    return {};
  }
  return tags;
}

}  // namespace indir
