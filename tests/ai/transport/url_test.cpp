#include "ai/transport/url.h"

#include <gtest/gtest.h>

#include "platform/text/text.h"

namespace vx::ai {
namespace VX_UNITY_ID {

TEST(ParseUrl, AcceptsHttpAddresses) {
  struct Case {
    const char* text;
    Url want;
  } cases[] = {
      {"https://api.example.com", {"api.example.com", "/", 443, true}},
      {"http://api.example.com", {"api.example.com", "/", 80, false}},
      {"HTTP://Host:8080/v1/x?q=1#frag", {"Host", "/v1/x?q=1", 8080, false}},
      {"http://[::1]:11434/api", {"::1", "/api", 11434, false}},
      {"https://[::1]", {"::1", "/", 443, true}},
      {"https://[::ffff:1.2.3.4]/", {"::ffff:1.2.3.4", "/", 443, true}},
      {"https://h.example?x=1", {"h.example", "/?x=1", 443, true}},
      {"https://h:00443/", {"h", "/", 443, true}},
      {"https://h_1.example/p%20q", {"h_1.example", "/p%20q", 443, true}},
      {"https://h/\xc3\xa9", {"h", "/\xc3\xa9", 443, true}},
  };
  for (const Case& c : cases) {
    auto url = parse_url(c.text);
    ASSERT_TRUE(url) << c.text;
    EXPECT_EQ(*url, c.want) << c.text;
  }
}

TEST(ParseUrl, RefusesWithTheWholeText) {
  const char* refused[] = {
      "https://h/a b",
      "https://h/?q=a\tb",
      "https://h/\xc2\xa0",
      "https://h/\xe3\x80\x80",
      "ftp://h/",
      "h/path",
      "://h",
      "https:///x",
      "https://user@h/",
      "https://h%41/",
      "https://h:/",
      "https://h:0/",
      "https://h:65536/",
      "https://h:+80/",
      "https://[fe80::1%eth0]/",
      "https://[::1/",
      "https://[::1]x/",
      "https://[::1]:/",
      "https://h\x7f/",
      "https://h/\xc2\x85",
      "https://h/\xff",
      "",
      "https://hé/",
      "https://h/#a b",
  };
  for (const char* text : refused) {
    auto url = parse_url(text);
    ASSERT_FALSE(url) << text;
    EXPECT_EQ(url.error(), HttpError::bad_address(text));
    // The address is shown terminal-safe: it may hold controls.
    EXPECT_EQ(url.error().display(),
              "unreadable address: " + platform::terminal_safe_text(text).str());
  }
}

TEST(IsLoopbackHost, OnlyTheThreeNames) {
  struct Case {
    const char* host;
    bool want;
  } cases[] = {{"localhost", true},   {"LOCALHOST", true},
               {"127.0.0.1", true},   {"::1", true},
               {"[::1]", true},       {"[::1", false},
               {"[]", false},         {"[", false},
               {"127.0.0.2", false},  {"0:0:0:0:0:0:0:1", false},
               {"localhost.", false}, {"", false}};
  for (const Case& c : cases) EXPECT_EQ(is_loopback_host(c.host), c.want) << c.host;
}

TEST(UrlIsSecureOrLocal, PlainHttpStaysOnThisMachine) {
  EXPECT_TRUE(url_is_secure_or_local("http://127.0.0.1:9999/cb"));
  EXPECT_TRUE(url_is_secure_or_local("http://[::1]/"));
  EXPECT_FALSE(url_is_secure_or_local("http://192.168.1.10/"));
  EXPECT_TRUE(url_is_secure_or_local("https://192.168.1.10/"));
  EXPECT_FALSE(url_is_secure_or_local("https://a b/"));
}

TEST(NewUuidV4, HasTheVersionAndVariant) {
  for (int i = 0; i < 50; ++i) {
    std::string u = new_uuid_v4();
    ASSERT_EQ(u.size(), 36u);
    for (size_t k : {8, 13, 18, 23}) EXPECT_EQ(u[k], '-');
    EXPECT_EQ(u[14], '4');
    EXPECT_NE(std::string_view("89ab").find(u[19]), std::string_view::npos);
    for (char c : u) EXPECT_TRUE(c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
  }
  EXPECT_NE(new_uuid_v4(), new_uuid_v4());
}

}  // namespace
}  // namespace vx::ai
