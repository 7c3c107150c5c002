#include "site/site_address.h"

#include <gtest/gtest.h>

#include "base/errors.h"

namespace indir {
namespace {

constexpr char kId[] = "dQw4w9WgXcQ";

TEST(SiteAddress, ReadsIdsFromEveryAddressForm) {
  struct {
    std::string url;
    std::string video;  // "!" when parsing must fail
    std::string playlist;
  } cases[] = {
      {"https://www.youtube.com/watch?v=dQw4w9WgXcQ", kId, ""},
      {"www.youtube.com/watch?v=dQw4w9WgXcQ&u=https://x.y", kId, ""},  // "://" in a value
      {"https://www.youtube.com/watch?v=dQw4w9WgXcQ&t=42s&list=PLx-_1&si=abc", kId, "PLx-_1"},
      {"https://www.youtube.com/watch?feature=share&v=dQw4w9WgXcQ", kId, ""},
      {"https://m.youtube.com/watch?app=desktop&v=dQw4w9WgXcQ#t=3", kId, ""},
      {"  youtube.com/watch?v=dQw4w9WgXcQ\n", kId, ""},
      {"https://youtu.be/dQw4w9WgXcQ?si=xyz&t=10", kId, ""},
      {"youtu.be/dQw4w9WgXcQ", kId, ""},
      {"https://www.youtube.com/shorts/dQw4w9WgXcQ", kId, ""},
      {"https://www.youtube.com/live/dQw4w9WgXcQ?feature=share", kId, ""},
      {"https://www.youtube.com/embed/dQw4w9WgXcQ?start=5", kId, ""},
      {"https://www.youtube.com/v/dQw4w9WgXcQ", kId, ""},
      {"https://www.youtube.com/e/dQw4w9WgXcQ/", kId, ""},
      {"https://www.youtube-nocookie.com/embed/dQw4w9WgXcQ", kId, ""},
      {"HTTPS://WWW.YOUTUBE.COM:443/watch?v=dQw4w9WgXcQ", kId, ""},
      // "videoseries" has the length of an id but names the list.
      {"https://www.youtube.com/embed/videoseries?list=PLabc", "", "PLabc"},
      {"https://www.youtube.com/playlist?list=OLAK5uy_abc", "", "OLAK5uy_abc"},
      {"https://www.youtube.com/playlist?LiSt=PLMixedCase", "", "PLMixedCase"},
      {"https://www.youtube.com/watch?v=dQw4w9WgXcQ&list=RDdQw4w9WgXcQ", kId, "RDdQw4w9WgXcQ"},
      {"https://www.youtube.com/watch?v=short&list=PLabc", "", "PLabc"},  // list still opens
      {"https://www.youtube.com/playlist?list=XY", "", "XY"},             // no prefix whitelist
      // Failures.
      {"https://www.youtube.com/watch?v=dQw4w9WgXcQX", "!", ""},
      {"https://www.youtube.com/watch?v=dQw4w9WgXc!", "!", ""},
      {"https://youtu.be/", "!", ""},
      {"https://www.youtube.com/", "!", ""},
      {"https://www.youtube.com/playlist?list=P", "!", ""},
      {"https://www.youtube.com/watch?v=dQw4w9WgXcQ&list=", "!", ""},
      {"https://www.youtube.com/channel/UCabcdefghij", "!", ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.url);
    if (c.video == "!") {
      EXPECT_THROW(parse_site_address(c.url), SiteError);
      continue;
    }
    try {
      const SiteAddress address = parse_site_address(c.url);
      EXPECT_EQ(address.video_id, c.video);
      EXPECT_EQ(address.playlist_id, c.playlist);
    } catch (const SiteError &e) {
      ADD_FAILURE() << "threw: " << e.what();
    }
  }
}

TEST(SiteAddress, NamesAPlaylistOnlyThroughAListParameter) {
  struct {
    const char *url;
    bool expected;
  } cases[] = {
      {"https://www.youtube.com/playlist?list=PLabc", true},
      {"https://www.youtube.com/watch?v=dQw4w9WgXcQ&LiSt=PL9", true},
      {"https://www.youtube.com/watch?list=&v=dQw4w9WgXcQ", true},  // empty: still a playlist
      {"https://www.youtube.com/embed/videoseries?list=PLabc", true},
      {"https://www.youtube.com/embed/dQw4w9WgXcQ?playlist=dQw4w9WgXcQ&loop=1", false},
      {"https://www.youtube.com/watch?v=dQw4w9WgXcQ&playlist=x", false},
      {"https://www.youtube.com/watch?v=dQw4w9WgXcQ#list=PLabc", false},
      {"https://youtu.be/dQw4w9WgXcQ?si=list", false},
  };
  for (const auto &c : cases) EXPECT_EQ(names_playlist(c.url), c.expected) << c.url;
}

TEST(SiteAddress, VideoIdIgnoresTheListButNeedsAVideo) {
  EXPECT_EQ(video_id_of("https://www.youtube.com/watch?v=dQw4w9WgXcQ&list="), kId);
  EXPECT_THROW(video_id_of("https://www.youtube.com/playlist?list=PLabc"), SiteError);
  try {
    video_id_of("https://www.youtube.com/watch?v=abc&list=PLabc");
    ADD_FAILURE() << "no exception";
  } catch (const SiteError &e) {
    EXPECT_STREQ(e.what(), "adresteki video kimliği geçersiz: \"abc\"");
  }
}

}  // namespace
}  // namespace indir
