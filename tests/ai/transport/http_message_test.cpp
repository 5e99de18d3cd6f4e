#include "ai/transport/http_message.h"

#include <gtest/gtest.h>

namespace vx::ai {
namespace VX_UNITY_ID {

const std::vector<HttpHeader> kDefaults = {{"accept", "*/*"}, {"user-agent", "vexmoor/1"}};

TEST(BuildRequestHead, WritesTheHeadInOrder) {
  Url url{"api.example.com", "/v1/m?x=1", 443, true};
  RequestHead h = build_request_head(url, "GET", {}, "", kDefaults);
  EXPECT_EQ(h.bytes,
            "GET /v1/m?x=1 HTTP/1.1\r\nhost: api.example.com\r\naccept: */*\r\n"
            "user-agent: vexmoor/1\r\ncontent-length: 0\r\n\r\n");
  EXPECT_TRUE(h.rest.empty());

  std::vector<HttpHeader> mine = {{"User-Agent", "mine"}, {"x-a", "1"}};
  h = build_request_head(url, "POST", mine, "hi", kDefaults);
  EXPECT_EQ(h.bytes,
            "POST /v1/m?x=1 HTTP/1.1\r\nhost: api.example.com\r\naccept: */*\r\n"
            "User-Agent: mine\r\nx-a: 1\r\ncontent-length: 2\r\n\r\nhi");
}

TEST(BuildRequestHead, BracketsIpv6AndWritesOnlyOtherPorts) {
  EXPECT_TRUE(build_request_head({"::1", "/", 8080, false}, "GET", {}, "", {})
                  .bytes.starts_with("GET / HTTP/1.1\r\nhost: [::1]:8080\r\n"));
  EXPECT_TRUE(build_request_head({"::1", "/", 80, false}, "GET", {}, "", {})
                  .bytes.starts_with("GET / HTTP/1.1\r\nhost: [::1]\r\n"));
  EXPECT_TRUE(build_request_head({"h", "/", 443, false}, "GET", {}, "", {})
                  .bytes.starts_with("GET / HTTP/1.1\r\nhost: h:443\r\n"));
}

TEST(BuildRequestHead, AppendsOnlySmallBodies) {
  std::string small(65536, 'a'), big(65537, 'b');
  RequestHead h = build_request_head({"h", "/", 80, false}, "POST", {}, small, {});
  EXPECT_TRUE(h.rest.empty());
  EXPECT_TRUE(h.bytes.ends_with("content-length: 65536\r\n\r\n" + small));
  h = build_request_head({"h", "/", 80, false}, "POST", {}, big, {});
  EXPECT_EQ(h.rest.size(), big.size());
  EXPECT_EQ(h.rest.data(), big.data());
  EXPECT_TRUE(h.bytes.ends_with("content-length: 65537\r\n\r\n"));
}

TEST(CheckRequestHead, RefusesControlsAndNonTokens) {
  struct Case {
    std::string method, name, value;
    bool ok;
  } cases[] = {
      {"GET", "x-a", "v", true},           {"GET", "x-a", "a\tb", true},
      {"GET", "x-a", "caf\xc3\xa9", true}, {"G T", "x-a", "v", false},
      {"GET", "x a", "v", false},          {"GET", "", "v", false},
      {"GET", "x-a", "a\nb", false},       {"GET", "x-a", "a\x7f", false},
      {"GET", "x:a", "v", false},
  };
  for (const Case& c : cases) {
    std::vector<HttpHeader> h = {{c.name, c.value}};
    auto r = check_request_head(c.method, h);
    EXPECT_EQ(bool(r), c.ok) << c.method << " " << c.name;
    if (!r) {
      EXPECT_EQ(r.error().display(), "unexpected answer: invalid HTTP method or request header");
    }
  }
}

TEST(ParseChunkSize, ReadsHexWithExtensions) {
  struct Case {
    const char* line;
    std::optional<uint64_t> want;
    const char* error;
  } cases[] = {
      {"1a;name=v", 26, ""},
      {" 1A ", 26, ""},
      {"+10", 16, ""},
      {"ffffffffffffffff", UINT64_MAX, ""},
      {"-1", {}, "chunk size: -1"},
      {"0x10", {}, "chunk size: 0x10"},
      {"", {}, "chunk size: "},
      {"g", {}, "chunk size: g"},
      {"+", {}, "chunk size: +"},
      {"10000000000000000", {}, "chunk size: 10000000000000000"},
      {"\xff", {}, "chunk size is not UTF-8"},
  };
  for (const Case& c : cases) {
    auto r = parse_chunk_size(c.line);
    if (c.want) {
      ASSERT_TRUE(r) << c.line;
      EXPECT_EQ(*r, *c.want);
    } else {
      ASSERT_FALSE(r) << c.line;
      EXPECT_EQ(r.error().text, c.error);
    }
  }
}

struct Outcome {
  std::string error;  // empty when complete
  uint16_t status = 0;
  std::vector<HttpHeader> headers;
  std::string body;
  bool complete = false;
  bool keep = false;
  bool operator==(const Outcome&) const = default;
};

Outcome fail(std::string error) {
  Outcome o;
  o.error = std::move(error);
  return o;
}

// Feeds the answer in pieces of `step` bytes (0: whole), then the end of the
// connection, as the exchange does.
Outcome read_answer(std::string_view bytes, size_t step, bool head = false,
                    uint64_t cap = 1 << 20) {
  AnswerReader r;
  r.head_request = head;
  r.body_cap = cap;
  Outcome o;
  if (step == 0) step = bytes.size() ? bytes.size() : 1;
  for (size_t at = 0; at < bytes.size(); at += step) {
    auto res = feed_answer(r, bytes.substr(at, step));
    if (!res) {
      o.error = res.error().text;
      return o;
    }
    if (*res == FeedResult::Complete) {
      // Like the exchange: whatever followed in the batch marks trailing bytes.
      if (at + step < bytes.size()) r.trailing_bytes = true;
      o.complete = true;
      break;
    }
  }
  if (!o.complete && !(r.head_done && (r.phase == ReadPhase::UntilClose))) {
    o.error = "closed early";
  }
  o.status = r.status;
  o.headers = r.headers;
  o.body = r.body;
  o.keep = o.complete && allows_keep_alive(r);
  return o;
}

TEST(AnswerReader, FramesAnswersTheSameWholeOrByteByByte) {
  struct Case {
    std::string name, bytes;
    Outcome want;
    bool head = false;
    uint64_t cap = 1 << 20;
  } cases[] = {
      {"length",
       "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello",
       {"", 200, {{"Content-Length", "5"}}, "hello", true, true}},
      {"interim skipped",
       "HTTP/1.1 100 Continue\r\nx-a: 1\r\n\r\nHTTP/1.1 201 Created\r\nx-b: 2\r\ncontent-length: "
       "0\r\n\r\n",
       {"", 201, {{"x-b", "2"}, {"content-length", "0"}}, "", true, true}},
      {"no reason phrase",
       "HTTP/1.1 404\r\ncontent-length: 2\r\n\r\nno",
       {"", 404, {{"content-length", "2"}}, "no", true, true}},
      {"bad code", "HTTP/1.1 OK fine\r\n\r\n", fail("answer code: HTTP/1.1 OK fine")},
      {"bad status line", "ICY 200 OK\r\n\r\n", fail("status line: ICY 200 OK")},
      {"trimmed headers",
       "HTTP/1.1 200 OK\r\n  x-a  :  v 1 \t\r\nno colon\r\ncontent-length: 0\r\n\r\n",
       {"", 200, {{"x-a", "v 1"}, {"content-length", "0"}}, "", true, true}},
      {"204 ignores length",
       "HTTP/1.1 204 No Content\r\ncontent-length: 9\r\n\r\n",
       {"", 204, {{"content-length", "9"}}, "", true, true}},
      {"304 ignores length",
       "HTTP/1.1 304 x\r\ncontent-length: 9\r\n\r\n",
       {"", 304, {{"content-length", "9"}}, "", true, true}},
      {"head ignores length",
       "HTTP/1.1 200 OK\r\ncontent-length: 9\r\n\r\n",
       {"", 200, {{"content-length", "9"}}, "", true, true},
       true},
      {"chunked wins",
       "HTTP/1.1 200 OK\r\ntransfer-encoding: gzip, Chunked\r\ncontent-length: 10\r\n\r\n"
       "3\r\nabc\r\n1a;ext\r\n" +
           std::string(26, 'z') + "\r\n0\r\nx-t: 1\r\n\r\n",
       {"",
        200,
        {{"transfer-encoding", "gzip, Chunked"}, {"content-length", "10"}},
        "abc" + std::string(26, 'z'),
        true,
        true}},
      {"bad chunk crlf", "HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n\r\n3\r\nabcXY0\r\n\r\n",
       fail("missing chunk CRLF")},
      {"bad chunk size", "HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n\r\n-1\r\n",
       fail("chunk size: -1")},
      {"unreadable length reads to close",
       "HTTP/1.1 200 OK\r\ncontent-length: abc\r\n\r\nall of it",
       {"", 200, {{"content-length", "abc"}}, "all of it", false, false}},
      {"plus length",
       "HTTP/1.1 200 OK\r\ncontent-length: +5\r\n\r\n12345",
       {"", 200, {{"content-length", "+5"}}, "12345", true, true}},
      {"trailing bytes",
       "HTTP/1.1 200 OK\r\ncontent-length: 2\r\n\r\nokEXTRA",
       {"", 200, {{"content-length", "2"}}, "ok", true, false}},
      {"connection close",
       "HTTP/1.1 200 OK\r\nConnection: Close\r\ncontent-length: 0\r\n\r\n",
       {"", 200, {{"Connection", "Close"}, {"content-length", "0"}}, "", true, false}},
      {"close among tokens keeps",
       "HTTP/1.1 200 OK\r\nconnection: close, x\r\ncontent-length: 0\r\n\r\n",
       {"", 200, {{"connection", "close, x"}, {"content-length", "0"}}, "", true, true}},
      {"http 1.0 never kept",
       "HTTP/1.0 200 OK\r\nconnection: keep-alive\r\ncontent-length: 0\r\n\r\n",
       {"", 200, {{"connection", "keep-alive"}, {"content-length", "0"}}, "", true, false}},
      {"switching protocols",
       "HTTP/1.1 101 Switching\r\nupgrade: x\r\n\r\n",
       {"", 101, {{"upgrade", "x"}}, "", true, false}},
      {"not utf8", "HTTP/1.1 200 OK\r\nx: \xff\r\n\r\n", fail("headers are not UTF-8")},
      {"body over cap", "HTTP/1.1 200 OK\r\ncontent-length: 300\r\n\r\n" + std::string(300, 'x'),
       fail("a body over 256 bytes"), false, 256},
      {"body at cap",
       "HTTP/1.1 200 OK\r\ncontent-length: 256\r\n\r\n" + std::string(256, 'x'),
       {"", 200, {{"content-length", "256"}}, std::string(256, 'x'), true, true},
       false,
       256},
      {"head too large", "HTTP/1.1 200 OK\r\nx: " + std::string(70000, 'a') + "\r\n\r\n",
       fail("HTTP metadata over 65536 bytes")},
      {"trailers too large",
       "HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n\r\n0\r\nx: " + std::string(70000, 'a') +
           "\r\n\r\n",
       fail("HTTP metadata over 65536 bytes")},
      {"chunk line too large",
       "HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n\r\n" + std::string(70000, '0') + "1\r\n",
       fail("HTTP metadata over 65536 bytes")},
  };
  for (const Case& c : cases) {
    Outcome whole = read_answer(c.bytes, 0, c.head, c.cap);
    Outcome bytewise = read_answer(c.bytes, 1, c.head, c.cap);
    Outcome sevens = read_answer(c.bytes, 7, c.head, c.cap);
    if (!c.want.error.empty()) {
      EXPECT_EQ(whole.error, c.want.error) << c.name;
      EXPECT_EQ(bytewise.error, c.want.error) << c.name;
      continue;
    }
    EXPECT_EQ(whole, c.want) << c.name;
    // Trailing bytes in one batch are seen only when they arrive with the end.
    if (c.name == "trailing bytes") continue;
    EXPECT_EQ(bytewise, c.want) << c.name;
    EXPECT_EQ(sevens, c.want) << c.name;
  }
}

TEST(AnswerReader, ManyInterimHeadsReachTheLimit) {
  std::string bytes;
  while (bytes.size() < 70000) bytes += "HTTP/1.1 100 Continue\r\n\r\n";
  EXPECT_EQ(read_answer(bytes, 4096).error, "HTTP metadata over 65536 bytes");
}

TEST(AnswerReader, SinkReceivesPiecesAndCanStop) {
  AnswerReader r;
  std::string got;
  r.sink = [&](std::string_view p) {
    got.append(p);
    return got.size() < 4;
  };
  auto res = feed_answer(r, "HTTP/1.1 200 OK\r\ncontent-length: 10\r\n\r\nab");
  ASSERT_TRUE(res);
  EXPECT_EQ(*res, FeedResult::NeedMore);
  res = feed_answer(r, "cdef");
  ASSERT_TRUE(res);
  EXPECT_EQ(*res, FeedResult::Stopped);
  EXPECT_EQ(got, "abcdef");
  EXPECT_TRUE(r.body.empty());
}

}  // namespace
}  // namespace vx::ai
