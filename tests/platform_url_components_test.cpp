#include <gtest/gtest.h>

#include <tuple>

#include "zrk/ZRKURLComponents.h"
#include "zrk/ZRKURLComponentsQuery.h"

namespace zrk {
namespace {

ZRKURLComponents parsed(const char* text) {
  auto components = ZRKURLComponents::componentsWithString(text);
  EXPECT_TRUE(components) << text;
  return components.value_or(ZRKURLComponents());
}

TEST(URLComponentsParsing, ReadsEachComponentAndPutsTheSameTextBack) {
  const auto c = parsed("https://u:p%40w@Api.Example.com:8443/a/b%20c?x=1&y=#frag");
  EXPECT_EQ(c.scheme(), "https");
  EXPECT_EQ(c.user(), "u");
  EXPECT_EQ(c.password(), "p%40w");
  EXPECT_EQ(c.host(), "Api.Example.com");
  EXPECT_EQ(c.port(), 8443);
  EXPECT_EQ(c.path(), "/a/b%20c");
  EXPECT_EQ(c.query(), "x=1&y=");
  EXPECT_EQ(c.fragment(), "frag");

  for (const char* text : {"https://u:p%40w@Api.Example.com:8443/a/b%20c?x=1&y=#frag", "http://[::1]:8080/p?",
                           "file:///tmp/x", "mailto:a@b", "relative/path?q=1#f", "//h/p", "http://h", ""}) {
    EXPECT_EQ(parsed(text).string(), text);
  }
  EXPECT_EQ(parsed("http://[::1]:8080/").host(), "::1");
}

TEST(URLComponentsParsing, RefusesWhatNoComponentsCanHold) {
  for (const char* bad : {"not a url", "http://h:99999/", "//h:abc/p", "//[::1/p", "//[::1]x/p", "//a:b:80/p",
                          // Components that would not give back the text they came from.
                          "http://h:/p", "http://h:080/p", "//u@[1]/p", "x[y]:z/p"}) {
    EXPECT_FALSE(ZRKURLComponents::componentsWithString(bad)) << bad;
  }
}

TEST(URLComponentsSetters, EscapeWhatTheComponentMayNotHoldButKeepEscapes) {
  ZRKURLComponents c;
  c.setScheme("https");
  c.setUser("a@b:c");
  c.setHost("[::1]");
  c.setPath("/a b?#%/%41");
  c.setQuery("x=1 2&y=%zz");
  c.setFragment("f#g");
  EXPECT_EQ(c.host(), "::1");
  EXPECT_EQ(c.string(), "https://a%40b%3Ac@[::1]/a%20b%3F%23%25/%41?x=1%202&y=%25zz#f%23g");
}

TEST(URLComponentsSetters, GiveNoURLForComponentsThatMakeNone) {
  auto c = parsed("http://h/p");
  c.setPath("p");  // would run into the host
  EXPECT_FALSE(c.URL());
  EXPECT_FALSE(c.string());

  auto hostless = parsed("/x");
  hostless.setPath("//x");
  EXPECT_FALSE(hostless.URL());
  hostless.setPath("a:b");  // would read as a scheme
  EXPECT_FALSE(hostless.URL());
  hostless.setScheme("urn");
  EXPECT_EQ(hostless.string(), "urn:a:b");
  hostless.setScheme("1x");
  EXPECT_FALSE(hostless.URL());

  auto ported = parsed("http://h/p");
  ported.setPort(65536);
  EXPECT_FALSE(ported.URL());
  ported.setPort(std::nullopt);
  ported.setHost("x y");  // escaped, then refused by the URL parser
  EXPECT_FALSE(ported.URL());
}

TEST(URLComponentsQueryItems, SplitAtAmpersandsAndFirstEqualsAndDecode) {
  const std::vector<ZRKURLQueryItem> expected{{"a", "1"}, {"b", std::nullopt}, {"c", ""},      {"d", "x=y&z"},
                                              {"", "v"},  {"e", "a=b"},        {"p", "1+1 é"}, {"", std::nullopt}};
  EXPECT_EQ(parsed("http://h/?a=1&b&c=&d=x%3Dy%26z&=v&e=a=b&p=1+1%20%C3%A9&").queryItems(), expected);
  EXPECT_FALSE(parsed("http://h/p").queryItems());
  EXPECT_EQ(parsed("http://h/p?").queryItems(), std::vector<ZRKURLQueryItem>{});
}

TEST(URLComponentsQueryItems, EncodeReservedCharactersSoTheyReadBack) {
  auto c = parsed("http://h/p?old=1#frag");
  const std::vector<ZRKURLQueryItem> items{{"a&b=c", "1+1=2 #x"}, {"100%", std::nullopt}, {"q", "/?:@é"}};
  c.setQueryItems(items);
  EXPECT_EQ(c.string(), "http://h/p?a%26b%3Dc=1%2B1%3D2%20%23x&100%25&q=/?:@%C3%A9#frag");
  EXPECT_EQ(c.queryItems(), items);
  EXPECT_EQ(ZRKURLComponents::componentsWithString(*c.string())->queryItems(), items);

  c.setQueryItems(std::vector<ZRKURLQueryItem>{});
  EXPECT_EQ(c.string(), "http://h/p?#frag");
  c.setQueryItems(std::nullopt);
  EXPECT_EQ(c.string(), "http://h/p#frag");
}

TEST(URLComponentsQueryDictionary, LaterItemsWinAndValuelessItemsRemove) {
  EXPECT_EQ(zrk_queryItemsDictionary(parsed("http://h/?a=1&a=2")), ZRKJson({{"a", "2"}}));
  EXPECT_EQ(zrk_queryItemsDictionary(parsed("http://h/?a=1&b=x%20y&a")), ZRKJson({{"b", "x y"}}));
  EXPECT_EQ(zrk_queryItemsDictionary(parsed("http://h/?a&a=1")), ZRKJson({{"a", "1"}}));
  EXPECT_EQ(zrk_queryItemsDictionary(parsed("http://h/p")), ZRKJson::object());
}

TEST(URLComponentsQueryDictionary, SetterReplacesTheWholeQuery) {
  auto c = parsed("http://h/p?old=1&b=9#f");
  setZrk_queryItemsDictionary(c, ZRKJson{{"b", "2"}, {"a", "x&y"}, {"n", nullptr}, {"i", 42}, {"d", 0.5},
                                         {"w", 1.0}, {"t", true}, {"arr", ZRKJson::array({1, "z"})}});
  EXPECT_EQ(c.query(), "a=x%26y&arr=%5B1,%22z%22%5D&b=2&d=0.5&i=42&n&t=true&w=1");
  EXPECT_EQ(c.fragment(), "f");
  EXPECT_EQ(zrk_queryItemsDictionary(c), ZRKJson({{"a", "x&y"}, {"arr", "[1,\"z\"]"}, {"b", "2"}, {"d", "0.5"},
                                                  {"i", "42"}, {"t", "true"}, {"w", "1"}}));

  setZrk_queryItemsDictionary(c, ZRKJson::array({1}));
  EXPECT_EQ(c.query(), "");
}

// Follows the receiver only; ignores port, credentials and fragment only.
TEST(URLComponentsMatching, FollowsTheReceiverIgnoringPortCredentialsAndFragment) {
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"https://h/p?x=1", "https://h/p?x=1&y=2", true},   {"https://h/p?x=1&y=2", "https://h/p?x=1", false},
      {"https://h/p?y=2&x=1", "https://h/p?x=1&y=2", true}, {"https://h", "https://h", true},
      {"file:///p", "file:///p", true},                   {"https://h:1/p?x=1#a", "https://u:pw@h:2/p?x=1#b", true},
      {"https://h/p", "https://H/p", false},              {"https://h/p", "HTTPS://h/p", false},
      {"https://h/p", "https://h/p/", false},             {"https://h/%41", "https://h/A", false},
      {"//h/p", "//h/p", false},                          {"mailto:a", "mailto:a", false},
      {"https://h/p?x", "https://h/p?x", false},          {"https://h/p?x", "https://h/p?x=", false},
      {"https://h/p?x=1", "https://h/p?x=1&x=2", false},  {"https://h/p?x=a%20b", "https://h/p?x=a%20b", true}};
  for (const auto& [a, b, expected] : cases) {
    EXPECT_EQ(zrk_matchesURLComponents(parsed(a), parsed(b)), expected) << a << " vs " << b;
  }
}

}  // namespace
}  // namespace zrk
