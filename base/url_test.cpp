/*
 * Checks the address functions on literal strings, with no network use. Tables pair an input with
 * its expected result, and EXPECT checks let the remaining rows run after a failure. Near misses
 * stand beside the accepted forms: a name inside another name, a "?" in a fragment, a host in
 * front of "@".
 */
#include "base/url.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace indir {
namespace {

// url_parameter() gives "" both for a missing name and for an empty value, so "?clen=" and "?clen"
// expect the same here; the next test tells them apart.
TEST(Url, ParameterFindsTheExactName) {
  struct {
    std::string url;
    std::string name;
    std::string expected;
  } cases[] = {
      {"https://h/p?expire=17&clen=99", "clen", "99"},
      {"https://h/p?xclen=1&clen=2", "clen", "2"},  // not a name that merely ends like it
      {"https://h/p?clen=", "clen", ""},
      {"https://h/p?clen", "clen", ""},
      {"https://h/p?a=1#clen=5", "clen", ""},  // the fragment is no part of the query
      {"https://h/p#a?clen=5", "clen", ""},    // nor does a "?" in it start one
      {"https://h/clen=5", "clen", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(url_parameter(c.url, c.name), c.expected) << c.url;
}

// In the last row the pair splits at its first "=", so its name is "u" and the "v=1" inside the
// value is not seen.
TEST(Url, QueryParameterTellsAnEmptyValueFromNone) {
  struct {
    std::string query;
    std::string name;
    NameMatch match;
    std::optional<std::string> expected;
  } cases[] = {
      {"v=abc&list=PL1", "list", NameMatch::kExact, "PL1"},
      {"v=", "v", NameMatch::kExact, ""},
      {"v&x=1", "v", NameMatch::kExact, std::nullopt},
      {"", "v", NameMatch::kExact, std::nullopt},
      {"&&v=1&v=2", "v", NameMatch::kExact, "1"},  // the first of two
      {"LiSt=PL1", "list", NameMatch::kExact, std::nullopt},
      {"LiSt=PL1", "list", NameMatch::kAnyCase, "PL1"},
      {"u=https://x/?v=1", "v", NameMatch::kExact, std::nullopt},  // inside another value
  };
  for (const auto& c : cases) {
    const auto value = query_parameter(c.query, c.name, c.match);
    EXPECT_EQ(value ? std::optional<std::string>(*value) : std::nullopt, c.expected) << c.query;
  }
}

TEST(Url, HttpsAddressByItsScheme) {
  // The port does not matter here, while https_host() gives "" for 8443.
  EXPECT_TRUE(is_https_address("HTTPS://h:8443/x"));
  EXPECT_FALSE(is_https_address("http://h/x"));
  EXPECT_FALSE(is_https_address("//h/x"));
}

// What stands before "@" is user information, so the first host-like text in such a row is not
// where a request would go.
TEST(Url, HttpsHostOnlyForPlainHttpsAddresses) {
  struct {
    std::string url;
    std::string expected;
  } cases[] = {
      {"https://WWW.YouTube.com/x", "www.youtube.com"},
      {"HTTPS://h.example:443/x?y", "h.example"},
      {"https://h.example?x", "h.example"},
      {"https://h.example", "h.example"},
      {"http://h.example/x", ""},
      {"https://h.example:8443/x", ""},
      {"https://www.youtube.com@evil.example/x", ""},
      {"https://user:pw@h.example/x", ""},
      {"//h.example/x", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(https_host(c.url), c.expected) << c.url;
}

TEST(Url, HostForMessages) {
  struct {
    std::string url;
    std::string expected;
  } cases[] = {
      {"https://rr1.example/videoplayback?x", "rr1.example"},
      {"http://u@h.example:8080/p", "h.example"},
      {"https://127.0.0.1:4443", "127.0.0.1"},
      {"not an address", "not an address"},
  };
  for (const auto& c : cases) EXPECT_EQ(host_for_messages(c.url), c.expected) << c.url;
}

TEST(Url, ResolvesEveryFormOfLocation) {
  // The base has a folder, a file and a query, so each form of location keeps a different part of
  // it.
  const std::string base = "https://a.example/dir/file?q=1";
  struct {
    std::string location;
    std::string expected;
  } cases[] = {
      {"https://b.example/x", "https://b.example/x"}, {"http://b.example/x", "http://b.example/x"},
      {"//b.example/x?y", "https://b.example/x?y"},   {"/other?z", "https://a.example/other?z"},
      {"?r=2", "https://a.example/dir/file?r=2"},     {"next?s", "https://a.example/dir/next?s"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(resolve_location(base, c.location), c.expected) << c.location;
  // Without a path the last "/" of the base is in "://"; taking it for a folder would lose the
  // host.
  EXPECT_EQ(resolve_location("https://a.example", "x"), "https://a.example/x");
  EXPECT_EQ(resolve_location("https://a.example?q", "x"), "https://a.example/x");
}

}  // namespace
}  // namespace indir
