// The streamed POST against the scripted loopback server.
#include "ai/transport/stream.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <thread>

#include "ai/transport/tls_testing.h"
#include "support/http_server.h"

namespace vx::ai {
namespace VX_UNITY_ID {

using namespace std::chrono_literals;
using test::ScriptedHttpServer;

HttpClient client_for(const ScriptedHttpServer& s) {
  return *http_client_for_url(s.url("/v1/messages"));
}

struct Collect {
  std::string got;
  size_t pieces = 0;
  PieceReceiver receiver() {
    return [this](std::string_view p) {
      got.append(p);
      ++pieces;
      return true;
    };
  }
};

StreamOutcome post(HttpClient& c, Collect& col, std::span<const HttpHeader> h = {}) {
  bool reused = !c.connection.is_none();
  return http_stream_post(c, h, R"({"model":"m"})", reused, col.receiver());
}

TEST(StreamPost, StreamsTheBodyAndKeepsTheConnection) {
  ScriptedHttpServer server;
  auto a = test::event_stream_answer("data: one\n\ndata: two\n\n",
                                     {{"anthropic-ratelimit-requests-remaining", "7"}});
  a.piece = 3;
  a.piece_delay = 2ms;
  server.push(a);
  server.push(test::http_answer(200, "second"));
  HttpClient c = client_for(server);
  Collect col;
  std::vector<HttpHeader> mine = {{"Content-Type", "application/connect+proto"},
                                  {"x-api-key", "k"}};
  StreamOutcome o = post(c, col, mine);
  ASSERT_EQ(o.status, StreamStatus::Finished) << o.error.display();
  EXPECT_EQ(col.got, "data: one\n\ndata: two\n\n");
  EXPECT_GT(col.pieces, 1u);
  EXPECT_FALSE(c.connection.is_none());
  EXPECT_EQ(c.rate_limits.requests_remaining, 7u);
  Collect second;
  o = post(c, second);
  ASSERT_EQ(o.status, StreamStatus::Finished);
  EXPECT_EQ(second.got, "second");
  EXPECT_EQ(server.accepts(), 1u);
  auto reqs = server.requests();
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].body, R"({"model":"m"})");
  EXPECT_EQ(reqs[0].header("content-type"), "application/connect+proto");
  EXPECT_EQ(reqs[0].header("accept"), "text/event-stream");
  EXPECT_EQ(reqs[1].header("content-type"), "application/json");
  EXPECT_EQ(reqs[1].header("user-agent"), std::string("vexmoor/") + VX_VERSION);
}

TEST(StreamPost, KeepsOnlyConnectionsTheAnswerAllows) {
  struct Case {
    const char* name;
    test::ScriptedAnswer answer;
    bool kept;
  } cases[] = {
      {"plain", test::http_answer(200, "x"), true},
      {"connection close", test::http_answer(200, "x", {{"connection", "close"}}), false},
      {"trailing bytes", test::dropped_answer("HTTP/1.1 200 OK\r\ncontent-length: 1\r\n\r\nxEXTRA"),
       false},
      {"http 1.0", test::dropped_answer("HTTP/1.0 200 OK\r\ncontent-length: 1\r\n\r\nx"), false},
  };
  for (Case& k : cases) {
    ScriptedHttpServer server;
    k.answer.close_after = false;
    k.answer.hang = !k.kept;  // the server keeps its side open either way
    server.push(k.answer);
    HttpClient c = client_for(server);
    Collect col;
    StreamOutcome o = post(c, col);
    EXPECT_EQ(o.status, StreamStatus::Finished) << k.name << ": " << o.error.display();
    EXPECT_EQ(col.got, "x") << k.name;
    EXPECT_EQ(!c.connection.is_none(), k.kept) << k.name;
    server.stop();
  }
}

TEST(StreamPost, ClassifiesFailures) {
  std::string big(10000, 'e');
  std::string cut(4094, 'a');
  cut += "\xf0\x9f\x98\x80" + std::string(100, 'b');  // a 4-byte character across byte 4096
  struct Case {
    const char* name;
    test::ScriptedAnswer answer;
    StreamStatus status;
    HttpError error;
  } cases[] = {
      {"closed at once", test::dropped_answer(""), StreamStatus::FailedBeforeAnswer,
       HttpError::network("the connection closed before an answer")},
      {"closed in head", test::dropped_answer("HTTP/1.1 200 OK\r\n"), StreamStatus::Failed,
       HttpError::network("the connection closed inside the answer's headers")},
      {"closed in body",
       test::dropped_answer("HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n\r\n5\r\nab"),
       StreamStatus::Failed,
       HttpError::network("the connection dropped in the middle of the answer")},
      {"bad chunk",
       test::dropped_answer("HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n\r\nq\r\n"),
       StreamStatus::Failed, HttpError::unexpected("chunk size: q")},
      {"429 long body", test::http_answer(429, big, {{"retry-after", "7"}}), StreamStatus::Failed,
       HttpError::status_error(429, std::string(4096, 'e') + "\u2026")},
      {"cut before a character", test::http_answer(500, cut), StreamStatus::Failed,
       HttpError::status_error(500, std::string(4094, 'a') + "\u2026")},
      {"short body", test::http_answer(503, "busy \xff"), StreamStatus::Failed,
       HttpError::status_error(503, "busy \xef\xbf\xbd")},
      {"compressed", test::http_answer(200, "\x1f\x8b\x08", {{"Content-Encoding", " gzip "}}),
       StreamStatus::Failed,
       HttpError::unexpected(
           "the provider sent its answer compressed as \"gzip\" (content-encoding), which was "
           "not asked for and cannot be read; a proxy or gateway on the way may be compressing "
           "answers")},
  };
  for (Case& k : cases) {
    ScriptedHttpServer server;
    server.push(k.answer);
    HttpClient c = client_for(server);
    Collect col;
    StreamOutcome o = post(c, col);
    EXPECT_EQ(o.status, k.status) << k.name;
    EXPECT_EQ(o.error, k.error) << k.name << ": " << o.error.display().substr(0, 200);
    EXPECT_TRUE(c.connection.is_none()) << k.name;
    if (std::string_view(k.name) == "429 long body") {
      EXPECT_TRUE(c.retry_after_present);
      EXPECT_EQ(c.retry_after_seconds, 7u);
    }
  }
}

TEST(StreamPost, AStaleReusedConnectionFailsBeforeTheAnswer) {
  ScriptedHttpServer server;
  server.set_handler([](const test::ReceivedRequest&) { return test::http_answer(200, "ok"); });
  HttpClient c = client_for(server);
  Collect col;
  ASSERT_EQ(post(c, col).status, StreamStatus::Finished);
  server.close_idle_connections();
  std::this_thread::sleep_for(50ms);
  StreamOutcome o = post(c, col);
  EXPECT_EQ(o.status, StreamStatus::FailedBeforeAnswer) << o.error.display();
  EXPECT_TRUE(c.connection.is_none());
}

TEST(StreamPost, FirstAnswerLimitOnlyOnReusedConnections) {
  ScriptedHttpServer server;
  server.push(test::http_answer(200, "warm"));
  server.push(test::silent_answer());
  HttpClient c = client_for(server);
  c.first_answer_limit = 1s;
  c.read_timeout = 2s;
  Collect col;
  ASSERT_EQ(post(c, col).status, StreamStatus::Finished);
  StreamOutcome o = post(c, col);  // reused
  EXPECT_EQ(o.status, StreamStatus::FailedBeforeAnswer);
  EXPECT_EQ(o.error,
            HttpError::network("the provider sent nothing for 1 s: the stream is dropped"));

  ScriptedHttpServer fresh_server;
  fresh_server.push(test::silent_answer());
  HttpClient fresh = client_for(fresh_server);
  fresh.first_answer_limit = 1s;
  fresh.read_timeout = 2s;
  o = post(fresh, col);
  EXPECT_EQ(o.status, StreamStatus::Failed);
  EXPECT_EQ(o.error,
            HttpError::network("the provider sent nothing for 2 s: the stream is dropped"));

  // A limit longer than the read time-out is never the effective one.
  ScriptedHttpServer third;
  third.push(test::http_answer(200, "warm"));
  third.push(test::silent_answer());
  HttpClient longer = client_for(third);
  longer.first_answer_limit = 5s;
  longer.read_timeout = 1s;
  ASSERT_EQ(post(longer, col).status, StreamStatus::Finished);
  o = post(longer, col);
  EXPECT_EQ(o.status, StreamStatus::Failed);
  EXPECT_EQ(o.error,
            HttpError::network("the provider sent nothing for 1 s: the stream is dropped"));
}

TEST(StreamPost, TheIdleClockRestartsWithEveryPiece) {
  ScriptedHttpServer server;
  auto a = test::event_stream_answer("data: 1\n\ndata: 2\n\ndata: 3\n\n");
  a.piece = a.bytes.size() / 5 + 1;  // five pieces, 400 ms apart: 1.6 s in all
  a.piece_delay = 400ms;
  server.push(a);
  HttpClient c = client_for(server);
  c.read_timeout = 1500ms;
  Collect col;
  StreamOutcome o = post(c, col);
  EXPECT_EQ(o.status, StreamStatus::Finished) << o.error.display();
  EXPECT_EQ(col.got, "data: 1\n\ndata: 2\n\ndata: 3\n\n");
}

TEST(StreamPost, CancelAndStopEndAsFinishedAndClose) {
  ScriptedHttpServer server;
  server.push(test::silent_answer());
  HttpClient c = client_for(server);
  platform::CancelFlag flag;
  c.cancel = flag;
  std::thread canceller([flag] {
    std::this_thread::sleep_for(300ms);
    flag.set();
  });
  auto start = std::chrono::steady_clock::now();
  Collect col;
  StreamOutcome o = post(c, col);
  canceller.join();
  EXPECT_EQ(o.status, StreamStatus::Finished);
  EXPECT_TRUE(c.connection.is_none());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);  // the read time-out is 300 s
  o = post(c, col);  // cancelled before sending: nothing goes out
  EXPECT_EQ(o.status, StreamStatus::Finished);
  EXPECT_EQ(server.requests().size(), 1u);

  ScriptedHttpServer second;
  second.push(test::event_stream_answer("data: a\n\n", {{"retry-after", "3"}}));
  HttpClient d = client_for(second);
  d.retry_after_present = true;
  d.retry_after_seconds = 42;
  o = http_stream_post(d, {}, "{}", false, [](std::string_view) { return false; });
  EXPECT_EQ(o.status, StreamStatus::Finished);
  EXPECT_TRUE(d.connection.is_none());
  EXPECT_EQ(d.retry_after_seconds, 42u);  // a stopped answer records nothing
}

TEST(StreamPost, AdoptsOnlyAConnectionOfTheSameOrigin) {
  ScriptedHttpServer server;
  HttpClient target = client_for(server);
  HttpClient warm = client_for(server);
  ASSERT_TRUE(http_ensure_connection(warm));
  adopt_connection(target, std::move(warm));
  EXPECT_FALSE(target.connection.is_none());

  HttpClient other_target = client_for(server);
  HttpClient pre = client_for(server);
  SocketAddress a;
  auto* in = reinterpret_cast<sockaddr_in*>(&a.storage);
  in->sin_family = AF_INET;
  in->sin_port = htons(server.port());
  in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.length = sizeof(sockaddr_in);
  pre.resolved = std::vector<SocketAddress>{a};
  ASSERT_TRUE(http_ensure_connection(pre));
  adopt_connection(other_target, std::move(pre));
  EXPECT_TRUE(other_target.connection.is_none());
}

TEST(StreamPost, AFreshTlsHandshakeMayTakeLongerThanTheReceiveSlice) {
  test::TestPki pki;
  ASSERT_TRUE(testing::add_test_trust_anchors(pki.ca_pem()));
  ScriptedHttpServer server(pki.leaf("slow", "IP:127.0.0.1"));
  server.set_handshake_delay(1500ms);
  server.push(test::event_stream_answer("data: secure\n\n"));
  HttpClient c = client_for(server);
  c.read_timeout = 1s;
  Collect col;
  StreamOutcome o = post(c, col);
  ASSERT_EQ(o.status, StreamStatus::Finished) << o.error.display();
  EXPECT_EQ(col.got, "data: secure\n\n");
  EXPECT_EQ(c.connection.kind(), HttpConnection::Kind::Tls);
}

}  // namespace
}  // namespace vx::ai
