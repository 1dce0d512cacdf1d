#include <gtest/gtest.h>

#include <tuple>

#include "zrk/ZRKURL.h"
#include "zrk/ZRKURLRequest.h"
#include "zrk/ZRKURLComponents.h"
#include "zrk/ZRKURLComponentsQuery.h"

namespace zrk {
namespace {

ZRKURLComponents parsed(const char* text) {
  auto components = ZRKURLComponents::componentsWithString(text);
  EXPECT_TRUE(components) << text;
  return components.value_or(ZRKURLComponents());
}

TEST(URL, KeepsTheTextAndReadsItsComponentsButRefusesWhatNoURLMayHold) {
  for (const char* bad : {"not a url", "http://h/a b", "http://h/\"q\"", "http://h/<x>", "http://h/%zz", "http://h/%4",
                          "http://h/a#b#c", "http://h/\xC3\xA9", "http://h:99999/"})
    EXPECT_FALSE(ZRKURL::URLWithString(bad)) << bad;
  const auto url = ZRKURL::URLWithString("HTTPS://u:p@Api.Example.com:8443/a/b%20c?x=1&y=#frag");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->absoluteString(), "HTTPS://u:p@Api.Example.com:8443/a/b%20c?x=1&y=#frag");
  EXPECT_EQ(std::tuple(url->scheme(), url->host(), url->port(), url->path(), url->query(), url->fragment()),
            std::tuple("HTTPS", "Api.Example.com", 8443, "/a/b%20c", "x=1&y=", "frag"));
  EXPECT_FALSE(ZRKURL::URLWithString("https://h")->query());
  EXPECT_EQ(ZRKURL::URLWithString("https://h/p?")->query(), "");
}

TEST(URL, AppendsOnePathComponentEscapingWhatAPathMayNotHoldAndResolvesRedirectLocations) {
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"https://api.example.com", "app/v1/auth", "https://api.example.com/app/v1/auth"},
      {"https://h/root/", "app/v1", "https://h/root/app/v1"},
      {"http://127.0.0.1:8080/base", "/app", "http://127.0.0.1:8080/base/app"},
      {"https://h/p?x=1#f", "q", "https://h/p/q?x=1#f"},
      {"https://h", "scan/my coll?#%", "https://h/scan/my%20coll%3F%23%25"},
      {"https://h", "caf\xC3\xA9", "https://h/caf%C3%A9"},
      {"https://h", "a:b@c!$&'()*+,;=-._~", "https://h/a:b@c!$&'()*+,;=-._~"}};
  for (const auto& [base, component, expected] : cases)
    EXPECT_EQ(ZRKURL::URLWithString(base)->URLByAppendingPathComponent(component).absoluteString(), expected);

  const auto base = *ZRKURL::URLWithString("http://127.0.0.1:9/app/v1/scan?x=1");
  // Servers put raw spaces and UTF-8 into Location.
  for (const auto& [location, expected] : {std::pair{"/moved", "http://127.0.0.1:9/moved"},
                                           {"other", "http://127.0.0.1:9/app/v1/other"},
                                           {"http://127.0.0.2:10/x y\xC3\xA9", "http://127.0.0.2:10/x%20y%C3%A9"}})
    EXPECT_EQ(base.URLByResolvingReference(location).value_or(base).absoluteString(), expected);
}

TEST(URLComponents, ReadEachComponentAndPutTheSameTextBack) {
  for (const char* text : {"https://u:p%40w@Api.Example.com:8443/a/b%20c?x=1&y=#frag", "http://[::1]:8080/p?",
                           "file:///tmp/x", "mailto:a@b", "relative/path?q=1#f", "//h/p", "http://h", ""})
    EXPECT_EQ(parsed(text).string(), text);
  for (const char* bad : {"not a url", "//h:abc/p", "//[::1/p", "//[::1]x/p", "//a:b:80/p",
                          // Components that would not give back the text they came from.
                          "http://h:/p", "http://h:080/p", "//u@[1]/p", "x[y]:z/p"})
    EXPECT_FALSE(ZRKURLComponents::componentsWithString(bad)) << bad;
}

TEST(URLComponents, SettersEscapeWhatTheComponentMayNotHoldButKeepEscapes) {
  ZRKURLComponents c;
  c.setScheme("https"), c.setUser("a@b:c"), c.setHost("[::1]"), c.setPath("/a b?#%/%41");
  c.setQuery("x=1 2&y=%zz"), c.setFragment("f#g");
  EXPECT_EQ(c.string(), "https://a%40b%3Ac@[::1]/a%20b%3F%23%25/%41?x=1%202&y=%25zz#f%23g");
  c.setHost("h"), c.setPath("p");  // would run into the host
  EXPECT_FALSE(c.URL());

  auto hostless = parsed("/x");
  for (const char* path : {"//x", "a:b"}) {  // would start a host, or read as a scheme
    hostless.setPath(path);
    EXPECT_FALSE(hostless.URL()) << path;
  }
  hostless.setScheme("urn");
  EXPECT_EQ(hostless.string(), "urn:a:b");
  hostless.setScheme("1x");
  EXPECT_FALSE(hostless.URL());
}

TEST(URLComponents, QueryItemsSplitAtAmpersandsAndFirstEqualsAndEncodeSoTheyReadBack) {
  const std::vector<ZRKURLQueryItem> read{{"a", "1"}, {"b", std::nullopt}, {"", std::nullopt}, {"c", ""},
                                          {"", "v"},  {"e", "a=b"},        {"p", "1+1 é"}};
  EXPECT_EQ(parsed("http://h/?a=1&b&&c=&=v&e=a=b&p=1+1%20%C3%A9").queryItems(), read);
  EXPECT_FALSE(parsed("http://h/p").queryItems());
  EXPECT_EQ(parsed("http://h/p?").queryItems(), std::vector<ZRKURLQueryItem>{});

  auto c = parsed("http://h/p?old=1#frag");
  const std::vector<ZRKURLQueryItem> items{{"a&b=c", "1+1=2 #x"}, {"100%", std::nullopt}, {"q", "/?:@é"}};
  c.setQueryItems(items);
  EXPECT_EQ(c.string(), "http://h/p?a%26b%3Dc=1%2B1%3D2%20%23x&100%25&q=/?:@%C3%A9#frag");
  EXPECT_EQ(ZRKURLComponents::componentsWithString(*c.string())->queryItems(), items);
  c.setQueryItems(std::vector<ZRKURLQueryItem>{});
  EXPECT_EQ(c.query(), "");
  c.setQueryItems(std::nullopt);
  EXPECT_EQ(c.string(), "http://h/p#frag");
}

TEST(URLComponents, QueryDictionaryLaterItemsWinValuelessItemsRemoveAndTheSetterReplacesAll) {
  EXPECT_EQ(zrk_queryItemsDictionary(parsed("http://h/?a=1&a=2")), ZRKJson({{"a", "2"}}));
  EXPECT_EQ(zrk_queryItemsDictionary(parsed("http://h/?a=1&b=x%20y&a")), ZRKJson({{"b", "x y"}}));
  EXPECT_EQ(zrk_queryItemsDictionary(parsed("http://h/p")), ZRKJson::object());

  auto c = parsed("http://h/p?old=1&b=9#f");
  setZrk_queryItemsDictionary(c, ZRKJson{{"b", "2"}, {"a", "x&y"}, {"n", nullptr}, {"i", 42}, {"d", 0.5},
                                         {"w", 1.0}, {"t", true}, {"arr", ZRKJson::array({1, "z"})}});
  EXPECT_EQ(c.string(), "http://h/p?a=x%26y&arr=%5B1,%22z%22%5D&b=2&d=0.5&i=42&n&t=true&w=1#f");
  setZrk_queryItemsDictionary(c, ZRKJson::array({1}));
  EXPECT_EQ(c.query(), "");
}

// Follows the receiver only; ignores port, credentials and fragment only;
// host and path compare as decoded text.
TEST(URLComponents, MatchingFollowsTheReceiverIgnoringPortCredentialsAndFragment) {
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"https://h/p?x=1", "https://h/p?x=1&y=2", true},    {"https://h/p?x=1&y=2", "https://h/p?x=1", false},
      {"https://h/p?y=2&x=1", "https://h/p?x=1&y=2", true}, {"https://h:1/p?x=1#a", "https://u:pw@h:2/p?x=1#b", true},
      {"https://h/p", "https://H/p", false},               {"https://h/p", "HTTPS://h/p", false},
      {"https://h/p", "https://h/p/", false},              {"https://h/%41", "https://h/A", true},
      {"//h/p", "//h/p", false},                           {"mailto:a", "mailto:a", false},
      {"https://h/p?x", "https://h/p?x=", false},          {"https://h/p?x=1", "https://h/p?x=1&x=2", false},
      {"file:///p", "file:///p", true},                    {"https://h/a%2Fb", "https://h/a/b", true},
      {"https://h/%2541", "https://h/%41", false}};
  for (const auto& [a, b, expected] : cases)
    EXPECT_EQ(zrk_matchesURLComponents(parsed(a), parsed(b)), expected) << a << " vs " << b;
}

TEST(HeaderFields, RepeatedNamesCombineInAnyCaseUnderTheFirstSpelling) {
  const ZRKHTTPHeaderFields fields({{"X-A", "1"}, {"x-b", "2"}, {"x-a", "3"}, {"X-B", ""}, {"X-A", "4"}});
  EXPECT_EQ(fields.fields(), (std::vector<ZRKHTTPHeaderFields::Field>{{"X-A", "1, 3, 4"}, {"x-b", "2, "}}));
  EXPECT_EQ(fields.valueForHTTPHeaderField("x-A"), "1, 3, 4");
}

}  // namespace
}  // namespace zrk
