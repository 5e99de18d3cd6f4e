// The web subsystem's pure parts: address form and refusal, the web state's cache and known
// addresses, HTML to text, the web JSON reader, search answers.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "core/turn/web_urls.h"
#include "core/web/client.h"
#include "core/web/html_text.h"
#include "core/web/page.h"
#include "core/web/search.h"
#include "core/web/state.h"
#include "core/web/web_json.h"
#include "platform/text/utf8.h"
#include "support/temp_home.h"

namespace vx::core::web {
namespace VX_UNITY_ID {

using namespace std::chrono_literals;

TEST(WebClient, NormalizeUrl) {
  EXPECT_EQ(normalize_url("HTTPS://Example.COM:443/A/b?Q=1#frag"), "https://example.com/A/b?Q=1");
  EXPECT_EQ(normalize_url("http://[::1]:8080"), "http://[::1]:8080/");
  EXPECT_EQ(normalize_url("https://x.example:8443/"), "https://x.example:8443/");
  EXPECT_FALSE(normalize_url("ftp://x.example/"));
  EXPECT_FALSE(normalize_url("https://user:pw@x.example/"));
  EXPECT_FALSE(normalize_url("https://x.example/\x01"));
  std::string path(16384 - std::string("https://x.example/").size(), 'a');
  EXPECT_TRUE(normalize_url("https://x.example/" + path));
  EXPECT_FALSE(normalize_url("https://x.example/" + path + "a"));
}

TEST(WebClient, RefusedDestinations) {
  for (const char* ip : {"127.0.0.1", "10.1.2.3", "169.254.169.254", "100.64.0.1", "::1", "fe80::1",
                         "fd00::1", "::ffff:192.168.1.1", "0.0.0.0", "224.0.0.1", "255.255.255.255",
                         "2001:db8::1", "198.18.0.1"})
    EXPECT_EQ(is_refused_ip_text(ip), true) << ip;
  for (const char* ip : {"100.128.0.1", "172.32.0.1", "8.8.8.8", "2606:4700::1111"})
    EXPECT_EQ(is_refused_ip_text(ip), false) << ip;
  EXPECT_FALSE(is_refused_ip_text("example.com"));
  for (const char* url : {"http://LOCALHOST/", "http://printer.local/", "http://a.localhost/",
                          "http://10.0.0.1/", "http://[::1]/", "not a url"})
    EXPECT_TRUE(is_local_web_url(url)) << url;
  EXPECT_FALSE(is_local_web_url("http://8.8.8.8/"));
  EXPECT_FALSE(is_local_web_url("http://only-private.example/"));
}

TEST(WebClient, RefusalComesBeforeAnyConnection) {
  WebRequest r;
  r.url = "http://127.0.0.1:9/";
  r.deadline = std::chrono::steady_clock::now() + 5s;
  r.refuse_private = true;
  EXPECT_EQ(web_client_request(r).error(),
            "web: private or special-use destination refused (including DNS and redirects)");
  r.url = "gopher://x/";
  EXPECT_EQ(web_client_request(r).error(), "web: invalid HTTP(S) URL");
  // An address too long to be one is refused for its length, which the refusal names.
  r.url = "https://example.org/" + std::string(kMaxUrlBytes - 19, 'a');
  EXPECT_EQ(web_client_request(r).error(),
            "web: the URL is 16385 bytes long, longer than the 16384 bytes an address may have");
}

TEST(WebState, CacheBudgetAndKnownAddresses) {
  WebState s({});
  const uint64_t mib = 1u << 20;
  s.store_web_cache("a", std::string(5 * mib, 'x'));
  s.store_web_cache("b", std::string(4 * mib, 'x'));
  EXPECT_FALSE(s.lookup_web_cache("a"));
  EXPECT_TRUE(s.lookup_web_cache("b"));
  s.store_web_cache("big", std::string(kWebCacheBytes - 2, 'x'));  // 3 + text is one over
  EXPECT_FALSE(s.lookup_web_cache("big"));
  s.store_web_cache("ok", std::string(kWebCacheBytes - 2, 'x'));
  EXPECT_TRUE(s.lookup_web_cache("ok"));
  EXPECT_FALSE(s.lookup_web_cache("b"));

  // What the person types reaches the state the way the turn loop hands it over.
  for (std::string_view url : urls_in_text("see (https://Example.com:443/x). and "
                                           "q=http://b.example/y, HTTPS://c.example/ "
                                           "\"https://d.example/\""))
    s.remember_web_url(url);
  EXPECT_TRUE(s.is_known_web_url("https://example.com/x#top"));
  EXPECT_TRUE(s.is_known_web_url("http://b.example/y"));
  EXPECT_FALSE(s.is_known_web_url("https://c.example/"));
  EXPECT_TRUE(s.is_known_web_url("https://d.example/"));
  for (int i = 0; i < 5000; ++i) s.remember_web_url("https://n" + std::to_string(i) + ".example/");
  EXPECT_TRUE(s.is_known_web_url("https://n4092.example/"));
  EXPECT_FALSE(s.is_known_web_url("https://n4093.example/"));
}

TEST(HtmlText, Conversion) {
  struct Case {
    const char* html;
    const char* title;
    const char* text;
  };
  const Case cases[] = {
      {"<html><head><title>T &amp; U</title><meta x></head><body><p>a   b\n c</p><p>d</p>", "T & U",
       "a b c\n\nd"},
      {"&lt;b&gt; &AMP; &#65;&#x41;&#+65; &#0; &#13; &#xD800; &a;", "",
       "<b> &AMP; AAA &#0; &#13; &#xD800; &a;"},
      {"<pre>  x\r\n  y</pre>after", "", "```\n  x\n  y\n\n```\nafter"},
      {"<nav><script>x</nav>y</script>n<nav>m</nav>still</nav>shown", "", "shown"},
      {"a<!-- unclosed", "", "a"},
      {"a<script>b", "", "a"},
      {"<a href=\"/p\">L</a> <a href='mailto:x@y'>M</a>", "", "L (https://s.example/p) M"},
      {"1 < 2 and <3> <!doctype html><?xml x?>", "", "1 < 2 and <3>"},
      {"one<h2>Two</h2>three", "", "one\n\n## Two\n\nthree"},
      {"<table><tr><td>a</td><td>b</td></tr><tr><td>c</td></tr></table>", "", "a b\n\nc"},
      {"<ul><li>x<li>y</ul>", "", "- x\n- y"},
  };
  for (const auto& c : cases) {
    auto p = html_to_text(c.html, "https://s.example/dir/page");
    ASSERT_TRUE(p) << c.html;
    EXPECT_EQ(p->title, c.title) << c.html;
    EXPECT_EQ(p->text, c.text) << c.html;
  }
  EXPECT_EQ(html_to_text(std::string(kHtmlLimit + 1, 'a'), "https://s.example/").error(),
            "HTML page exceeds the 8 MiB conversion limit");
  struct Link {
    std::string_view href, page, url;
  } links[] = {{"b", "https://s.example/a/x?q=1", "https://s.example/a/b"},
               {"?p=2", "https://s.example/a/x?q=1#f", "https://s.example/a/x?p=2"},
               {"//o.example/z", "https://s.example/", "https://o.example/z"}};
  for (const Link& l : links) {
    auto p = html_to_text(fmt::format("<a href=\"{}\">L</a>", l.href), l.page);
    ASSERT_TRUE(p) << l.href;
    EXPECT_EQ(p->text, fmt::format("L ({})", l.url)) << l.href;
  }
}

TEST(WebPage, Checks) {
  EXPECT_TRUE(looks_binary("%PDF-1.7"));
  EXPECT_TRUE(looks_binary("a\x01"));
  EXPECT_TRUE(looks_binary(std::string("a\0b", 3)));
  EXPECT_FALSE(looks_binary("a\tb\f\r\n"));
  EXPECT_TRUE(looks_like_html("\n\n<!DOCTYPE HTML><p>"));
  EXPECT_FALSE(looks_like_html("word <p>"));
  EXPECT_FALSE(is_compressed_encoding(" IDENTITY "));
  EXPECT_TRUE(is_compressed_encoding("gzip"));
  EXPECT_TRUE(is_challenge_page("Just a Moment...", "x"));
  EXPECT_FALSE(is_challenge_page("Just a moment...", std::string(1201, 'x')));
  EXPECT_TRUE(is_challenge_page("one moment", "Enable JavaScript and cookies to continue"));
  EXPECT_FALSE(is_challenge_page("hi", "Enable JavaScript and cookies to continue"));
  EXPECT_TRUE(needs_javascript(" LOADING\u2026 "));
  EXPECT_EQ(decode_page_text(std::string(kWebBodyLimit + 1, 'a')).error(),
            "Page text exceeds the 8 MiB read limit");
  EXPECT_EQ(decode_page_text("\xEF\xBB\xBFok\xFF"), "ok\uFFFD");
}

TEST(WebJson, Limits) {
  EXPECT_TRUE(parse_web_json(std::string(32, '[') + "1" + std::string(32, ']')));
  EXPECT_FALSE(parse_web_json(std::string(33, '[') + "1" + std::string(33, ']')));
  for (const char* bad : {"[1,]", "{\"a\":1,}", "[,1]", "\"a\tb\"", "01", "+1", "1.", ".5", "1e",
                          "NaN", "1e400", "1 2", "\"\xFF\""})
    EXPECT_FALSE(parse_web_json(bad)) << bad;
  auto dup = parse_web_json(R"({"a":1,"a":2} )");
  ASSERT_TRUE(dup);
  EXPECT_EQ(*dup->member("a")->number(), 1);
  EXPECT_EQ(*parse_web_json(R"("\ud800")")->string(), "\uFFFD");
  std::string many = "[";
  for (int i = 0; i < 99999; ++i) many += i ? ",0" : "0";
  EXPECT_TRUE(parse_web_json(many + "]"));
  EXPECT_FALSE(parse_web_json(many + ",0]"));
  EXPECT_EQ(parse_web_json(std::string(kWebJsonBytes + 1, ' ')).error(),
            "web search JSON exceeds the size limit");
}

TEST(WebSearch, AnswersAndFailures) {
  using K = core::WebService;
  auto exa =
      read_search_answer(K::Exa, false, 200, R"({"costDollars":{"total":0.005},"results":[]})");
  ASSERT_TRUE(exa);
  EXPECT_EQ(exa->cost, 5000000000u);
  auto xai = read_search_answer(K::Xai, false, 200, R"({"usage":{"cost_in_usd_ticks":1234}})");
  EXPECT_EQ(xai->cost, 123400u);
  EXPECT_EQ(read_search_answer(K::Brave, false, 200, "<html>").error().text,
            "Brave: invalid JSON response");
  EXPECT_EQ(read_search_answer(K::Brave, false, 503, "<html>").error().text, "Brave: HTTP 503");
  EXPECT_EQ(read_search_answer(K::Tavily, false, 402, "{}").error().text,
            "Tavily: HTTP 402; check the account's credits or billing");
  EXPECT_EQ(read_search_answer(K::Exa, false, 200, R"({"success":false})").error().text,
            "Exa: service reported an error");
  EXPECT_TRUE(read_search_answer(K::Exa, false, 200, R"({"success":"no","error":null})"));
  auto px =
      read_search_answer(K::Perplexity, false, 200,
                         R"({"search_results":[{"url":"https://a"}],"citations":["https://b"],)"
                         R"("choices":[{"message":{"content":"ans"}}]})");
  ASSERT_TRUE(px);
  EXPECT_EQ(px->answer, "ans");
  ASSERT_EQ(px->hits.size(), 2u);
  EXPECT_EQ(px->hits[1].url, "https://b");
  auto g = read_search_answer(
      K::Google, false, 200,
      R"({"candidates":[{"content":{"parts":[{"text":"t","thought":true},{"text":"shown"}]}}]})");
  EXPECT_EQ(g->answer, "shown");
  auto raw = read_search_answer(
      K::OpenAi, true, 200,
      R"({"output":[{"content":[{"type":"output_text","text":"x","annotations":[{"type":"url_citation","url":"https://c"}]}]}]})");
  EXPECT_EQ(raw->answer, "");
  EXPECT_EQ(raw->hits.size(), 1u);
  EXPECT_EQ(percent_encode_query("a b&c~é"), "a%20b%26c~%C3%A9");
  for (std::string key : {std::string("k\x01y"), std::string("k\ry"), std::string("k\ny"),
                          std::string("k\0y", 3), std::string("k\x7Fy")}) {
    WebEngine bad{K::Brave, "brave", key, std::nullopt, ""};
    EXPECT_EQ(build_search_request(bad, "q", false, nullptr, std::chrono::steady_clock::now() + 1s)
                  .error()
                  .text,
              "Brave: invalid API key header");
  }
  WebEngine onion{K::Onion, "onion", "k", std::nullopt, ""};
  EXPECT_EQ(build_search_request(onion, "q", false, nullptr, std::chrono::steady_clock::now() + 1s)
                .error()
                .text,
            "Onion: search is not supported");
}

// Query encoding against python's urllib.parse.quote with the unreserved marks kept.
TEST(WebSearch, QueryEncodingMatchesPython) {
  const std::vector<std::string> queries = {"plain",           "a b&c=d",
                                            "100% sure?",      "über café — ✓",
                                            "slash/and\\back", "~_.-!*'();:@+$,#[]",
                                            "tab\there",       "emoji 😀 done"};
  test::TempDir dir;
  std::string lines;
  for (const auto& q : queries) lines += q + "\n";
  test::write_file(dir.path() / "q", lines);
  auto py = test::run_command(
      "python3 -c 'import sys,urllib.parse\nfor l in open(sys.argv[1], encoding=\"utf-8\"):"
      " print(urllib.parse.quote(l[:-1], safe=\"-_.~\"))' '" +
      (dir.path() / "q").string() + "'");
  ASSERT_EQ(py.status, 0) << py.out;
  std::string expected;
  for (const auto& q : queries) expected += percent_encode_query(q) + "\n";
  EXPECT_EQ(expected, py.out);
}

// A page's worth of ampersands that start no reference: each looks only a reference's
// length ahead for its ";", so the page converts at once and stays as written.
TEST(HtmlText, AmpersandsWithoutSemicolonsStayLinear) {
  std::string html = "<p>";
  while (html.size() + 8 < kHtmlLimit) html += "&amp &lt";
  auto p = html_to_text(html + ";</p>", "https://s.example/");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->text, html.substr(3, html.size() - 6) + "<");
}

// Damaged markup of every kind: the converter always ends, within its limits, with
// valid UTF-8.
TEST(HtmlText, FuzzedMarkupNeverBreaksIt) {
  const std::string seed =
      "<html><head><title>T&amp;</title><script>x<y</script><style>p{}</style></head><body>"
      "<nav>n</nav><h1>H</h1><p>a <a href=\"/x?y=1&amp;z\">l</a> &#x1F600; &lt;</p><pre>p\n q</pre>"
      "<ul><li>i<li>j</ul><table><tr><td>c</td></tr></table><!-- c --><footer>f</footer></body>";
  const std::string pieces[] = {"<",
                                ">",
                                "&",
                                "&#",
                                "&#x",
                                ";",
                                "<!--",
                                "-->",
                                "<script>",
                                "</script>",
                                "<pre>",
                                "</pre>",
                                "\"",
                                "'",
                                "\xFF",
                                "\xC3",
                                std::string(1, '\0'),
                                "<a href=",
                                "<title>",
                                "</"};
  uint32_t state = 12345;
  auto next = [&] { return state = state * 1103515245u + 12345u; };
  for (int round = 0; round < 3000; ++round) {
    std::string html = seed;
    for (int edits = 1 + static_cast<int>(next() % 8); edits > 0; --edits) {
      const size_t at = next() % (html.size() + 1);
      switch (next() % 3) {
        case 0:
          html.insert(at, pieces[next() % std::size(pieces)]);
          break;
        case 1:
          html.erase(at, next() % 16);
          break;
        default:
          html.insert(at, html.substr(next() % html.size(), next() % 64));
          break;
      }
    }
    auto p = html_to_text(html, "https://s.example/dir/page");
    ASSERT_TRUE(p) << html;
    EXPECT_TRUE(platform::utf8_is_valid(p->text)) << html;
    EXPECT_TRUE(platform::utf8_is_valid(p->title)) << html;
  }
}

}  // namespace VX_UNITY_ID
}  // namespace vx::core::web
