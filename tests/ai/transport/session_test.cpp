// The per-account session against the scripted loopback server.
#include "ai/transport/session.h"

#include <gtest/gtest.h>

#include <thread>

#include "ai/dialects/protobuf.h"
#include "ai/request_fixture.h"
#include "ai/transport/tls_testing.h"
#include "support/http_server.h"
#include "support/http_session.h"

namespace vx::ai {
namespace VX_UNITY_ID {

using namespace std::chrono_literals;
using test::ScriptedHttpServer;

std::unique_ptr<HttpSession> bearer(const ScriptedHttpServer& s, std::string_view token = "tok") {
  auto session =
      test::open_test_session(s.url("/v1/chat/completions"), Wire::ChatCompletions, token);
  EXPECT_TRUE(session);
  return std::move(*session);
}

struct Payloads {
  std::vector<std::string> got;
  auto sink() {
    return [this](std::string_view p) { got.emplace_back(p); };
  }
};

std::expected<void, HttpError> turn(HttpSession& s, Payloads& p, std::string_view body = "{}") {
  auto sink = p.sink();
  return s.turn_with_refresh(body, sink);
}

TEST(HttpSession, TokensAreFoundAndReplacedInTheirHeaders) {
  auto s = std::move(*test::open_test_session("https://a.example", Wire::Anthropic, "old", true));
  s->add_header("x-goog-api-key", "old");
  EXPECT_EQ(s->session_current_token(), "old");
  s->replace_session_token("new");
  EXPECT_EQ(s->headers()[0], (HttpHeader{"authorization", "Bearer new"}));
  EXPECT_EQ(s->headers()[2], (HttpHeader{"x-goog-api-key", "new"}));
  auto none = std::move(*test::open_test_session("https://a.example", Wire::ChatCompletions, ""));
  EXPECT_EQ(none->session_current_token(), "");
  none->set_session_id("abc");  // no x-session-id header and not the configured host
  EXPECT_TRUE(none->headers().empty());
  none->set_session_id_host("a.example");
  none->set_session_id("abc");
  none->set_session_id("def");
  EXPECT_EQ(none->headers(), (std::vector<HttpHeader>{{"x-session-id", "def"}}));
}

TEST(HttpSession, DeliversEventPayloadsButNotEmptyOnesOrDone) {
  ScriptedHttpServer server;
  auto a = test::event_stream_answer(
      "event: message_start\ndata: {\"type\":\"message_start\"}\n\nevent: ping\n\ndata: "
      "[DONE]\n\n");
  a.piece = 1;
  server.push(a);
  auto s = bearer(server);
  Payloads p;
  ASSERT_TRUE(turn(*s, p));
  EXPECT_EQ(p.got, (std::vector<std::string>{R"({"type":"message_start"})"}));
}

TEST(HttpSession, WrapsDevinBodiesInTheConnectEnvelope) {
  ScriptedHttpServer server;
  server.push(test::http_answer(200, std::string("\0\0\0\0\x02", 5) + "hi"));
  server.push(test::http_answer(200, "raw"));
  auto s = std::move(*test::open_test_session(server.url("/v1"), Wire::Devin, ""));
  s->set_request_metadata("key-1", "session-1");
  Payloads p;
  const std::string body =
      "\x0a\x03"
      "abc";
  ASSERT_TRUE(turn(*s, p, body));
  EXPECT_EQ(p.got.size(), 1u);  // a raw piece as it came
  std::string sent = server.requests()[0].body;
  ASSERT_GT(sent.size(), 5u);
  EXPECT_EQ(sent[0], '\0');
  uint32_t len = (uint32_t(uint8_t(sent[1])) << 24) | (uint32_t(uint8_t(sent[2])) << 16) |
                 (uint32_t(uint8_t(sent[3])) << 8) | uint8_t(sent[4]);
  EXPECT_EQ(len, sent.size() - 5);
  EXPECT_EQ(uint8_t(sent[5]), 0x0A);  // field 1, length-delimited
  auto mlen = read_proto_varint(sent, 6);
  ASSERT_TRUE(mlen);
  std::string_view metadata = std::string_view(sent).substr(mlen->second, mlen->first);
  EXPECT_NE(metadata.find("key-1"), std::string_view::npos);
  EXPECT_NE(metadata.find("session-1"), std::string_view::npos);
  EXPECT_EQ(std::string_view(sent).substr(mlen->second + mlen->first), body);

  auto plain = std::move(*test::open_test_session(server.url("/v1"), Wire::Cursor, "tok"));
  ASSERT_TRUE(turn(*plain, p, body));
  EXPECT_EQ(server.requests()[1].body, body);
}

TEST(HttpSession, AnOverflowingEventEndsTheAnswerAndTheParserStartsAfresh) {
  ScriptedHttpServer server;
  server.push(test::event_stream_answer("data: " + std::string(kSseLimit + 10, 'x')));
  server.push(test::event_stream_answer("data: fresh\n\n"));
  auto s = bearer(server);
  Payloads p;
  auto r = turn(*s, p);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), HttpError::unexpected("an SSE event exceeds 16 MiB"));
  ASSERT_TRUE(turn(*s, p));
  EXPECT_EQ(p.got, (std::vector<std::string>{"fresh"}));
}

TEST(HttpSession, EveryAnswerStartsWithAnEmptyParser) {
  ScriptedHttpServer server;
  // The first answer breaks off inside its second event.
  server.push(test::dropped_answer(
      "HTTP/1.1 200 OK\r\ncontent-type: text/event-stream\r\ncontent-length: 100\r\n\r\n"
      "data: first\n\ndata: {\"half"));
  server.push(test::event_stream_answer("data: whole\n\n"));
  auto s = bearer(server);
  Payloads p;
  EXPECT_FALSE(turn(*s, p));
  ASSERT_TRUE(turn(*s, p));
  EXPECT_EQ(p.got, (std::vector<std::string>{"first", "whole"}));
}

TEST(HttpSession, RetriesOnceOnAFreshConnectionAfterAStaleOne) {
  ScriptedHttpServer server;
  server.set_handler(
      [](const test::ReceivedRequest&) { return test::event_stream_answer("data: ok\n\n"); });
  auto s = bearer(server);
  Payloads p;
  ASSERT_TRUE(turn(*s, p));
  server.close_idle_connections();
  std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(turn(*s, p));
  EXPECT_EQ(p.got, (std::vector<std::string>{"ok", "ok"}));
  EXPECT_EQ(server.accepts(), 2u);
}

TEST(HttpSession, ASplicedBodyArrivesWholeAndAgainOnEveryRetry) {
  // Over plain HTTP and TLS: the first send, the resend after a stale kept
  // connection, and the resend with a renewed token all carry the same bytes.
  test::TestPki pki;
  ASSERT_TRUE(testing::add_test_trust_anchors(pki.ca_pem()));
  fixture::SplicedCase c = fixture::one_spliced_text(fixture::awkward_text(1536 * 1024 + 5));
  for (bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "tls" : "plain");
    std::optional<test::TlsFiles> files;
    if (tls) files = pki.leaf("splice", "IP:127.0.0.1");
    ScriptedHttpServer server(files);
    server.push(test::event_stream_answer("data: one\n\n"));
    server.push(test::http_answer(401, "expired"));
    server.push(test::event_stream_answer("data: two\n\n"));
    auto s = bearer(server, "old");
    s->set_token_source([](std::string_view) { return RenewedToken{"new", 0}; }, 0);
    Payloads p;
    auto sink = p.sink();
    ASSERT_TRUE(s->turn_with_refresh(c.body, sink));
    server.close_idle_connections();
    std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(s->turn_with_refresh(c.body, sink));
    EXPECT_EQ(p.got, (std::vector<std::string>{"one", "two"}));
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 3u);
    for (const test::ReceivedRequest& r : reqs) {
      EXPECT_EQ(r.header("content-length"), std::to_string(c.flat.size()));
      EXPECT_TRUE(r.body == c.flat);
    }
    EXPECT_EQ(reqs[2].header("authorization"), "Bearer new");
  }
}

TEST(HttpSession, RenewsARejectedTokenOnceAndPausesAfterASameTokenAnswer) {
  ScriptedHttpServer server;
  server.push(test::http_answer(401, "expired"));
  server.push(test::event_stream_answer("data: after renewal\n\n"));
  server.push(test::http_answer(401, "expired"));
  server.push(test::http_answer(401, "expired"));
  platform::FakeClock clock;
  auto s = bearer(server, "old");
  s->set_clock_for_tests(clock);
  int calls = 0;
  std::string next = "new";
  s->set_token_source(
      [&](std::string_view) -> std::optional<RenewedToken> {
        ++calls;
        return RenewedToken{next, 0};
      },
      0);
  Payloads p;
  ASSERT_TRUE(turn(*s, p));
  EXPECT_EQ(p.got, (std::vector<std::string>{"after renewal"}));
  EXPECT_EQ(calls, 1);
  auto reqs = server.requests();
  EXPECT_EQ(reqs[0].header("authorization"), "Bearer old");
  EXPECT_EQ(reqs[1].header("authorization"), "Bearer new");

  // The source answers with the same token: the 401 stands, and for 60 s not
  // even a forced renewal calls it again.
  auto r = turn(*s, p);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().status, 401);
  EXPECT_EQ(calls, 2);
  EXPECT_FALSE(s->refresh_token_if_due(true));
  EXPECT_EQ(calls, 2);
  clock.advance(61s);
  next = "newer";
  EXPECT_TRUE(s->refresh_token_if_due(true));
  EXPECT_EQ(calls, 3);
}

TEST(HttpSession, RenewsAheadOfExpiryOnlyWhenTheTokenHasOne) {
  ScriptedHttpServer server;
  server.set_handler(
      [](const test::ReceivedRequest&) { return test::event_stream_answer("data: ok\n\n"); });
  platform::FakeClock clock;
  const uint64_t now_ms = uint64_t(clock.wall_ns() / 1000000);
  auto s = bearer(server, "old");
  s->set_clock_for_tests(clock);
  int calls = 0;
  s->set_token_source(
      [&](std::string_view) -> std::optional<RenewedToken> {
        ++calls;
        return RenewedToken{"fresh", now_ms + 3600000};
      },
      0);
  Payloads p;
  ASSERT_TRUE(turn(*s, p));
  EXPECT_EQ(calls, 0);  // expiry 0: never renewed ahead of time
  s->set_token_source(
      [&](std::string_view) -> std::optional<RenewedToken> {
        ++calls;
        return RenewedToken{"fresh", now_ms + 3600000};
      },
      now_ms + 30000);
  ASSERT_TRUE(turn(*s, p));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(server.requests()[1].header("authorization"), "Bearer fresh");
  // The renewed token's own expiry holds the next renewal back until a minute before it.
  ASSERT_TRUE(turn(*s, p));
  EXPECT_EQ(calls, 1);
  clock.advance(3541s);
  ASSERT_TRUE(turn(*s, p));
  EXPECT_EQ(calls, 2);
}

TEST(HttpSession, OnlyALowerCaseUnauthenticatedMakesA403ARejection) {
  ScriptedHttpServer server;
  server.push(test::http_answer(403, R"({"error":"Unauthenticated"})"));
  auto s = bearer(server);
  int loads = 0;
  s->set_credential_loader([&](std::string_view) {
    ++loads;
    return CredentialLoad{CredentialLoadKind::New, "other", 0};
  });
  Payloads p;
  auto r = turn(*s, p);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().status, 403);
  EXPECT_EQ(loads, 0);
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_TRUE(is_unauthenticated(HttpError::status_error(403, "unauthenticated")));
  EXPECT_FALSE(is_unauthenticated(HttpError::network("401")));
}

TEST(HttpSession, AReloadedKeyIsSentOnceMore) {
  ScriptedHttpServer server;
  server.push(test::http_answer(401, "bad key"));
  server.push(test::event_stream_answer("data: ok\n\n"));
  auto s = bearer(server, "k1");
  s->set_credential_loader([](std::string_view current) {
    EXPECT_EQ(current, "k1");
    return CredentialLoad{CredentialLoadKind::New, "k2", 0};
  });
  Payloads p;
  ASSERT_TRUE(turn(*s, p));
  EXPECT_EQ(server.requests()[1].header("authorization"), "Bearer k2");
}

TEST(HttpSession, AStoredFailureFailsEveryTurnUntilCleared) {
  ScriptedHttpServer server;
  server.push(test::http_answer(401, "signed out"));
  server.push(test::event_stream_answer("data: back\n\n"));
  auto s = bearer(server);
  s->set_sign_in_hint("vexmoor login openai");
  CredentialLoad answer{CredentialLoadKind::SignInNeeded, "sign in again: vexmoor login openai", 0};
  s->set_credential_loader([&](std::string_view) { return answer; });
  Payloads p;
  auto r = turn(*s, p);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), HttpError::status_with_hint(401, "signed out", "vexmoor login openai"));
  for (int i = 0; i < 3; ++i) {
    r = turn(*s, p);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), HttpError::message(
                             "the account needs a sign-in — sign in again: vexmoor login openai"));
  }
  EXPECT_EQ(server.requests().size(), 1u);
  answer = {CredentialLoadKind::Clear, "", 0};
  EXPECT_EQ(s->refresh_session_token().kind, CredentialReload::FailureCleared);
  ASSERT_TRUE(turn(*s, p));
  EXPECT_EQ(p.got, (std::vector<std::string>{"back"}));
}

TEST(HttpSession, WarmUpConnectionsAreAdoptedOrAbandoned) {
  ScriptedHttpServer server;
  server.set_handler(
      [](const test::ReceivedRequest&) { return test::event_stream_answer("data: ok\n\n"); });
  auto s = bearer(server);
  s->start_warm_up();
  for (int i = 0; i < 500 && server.accepts() == 0; ++i) std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(300ms);  // the warm-up hands its client over
  Payloads p;
  ASSERT_TRUE(turn(*s, p));
  EXPECT_EQ(server.accepts(), 1u);  // the warm connection carried the request
  s->start_warm_up();               // holds a connection: nothing to do
  ASSERT_TRUE(turn(*s, p));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(server.accepts(), 1u);

  // A request without a connection waits for a warm-up still in its TLS
  // handshake rather than open a second connection beside it.
  test::TestPki pki;
  ASSERT_TRUE(testing::add_test_trust_anchors(pki.ca_pem()));
  ScriptedHttpServer slow(pki.leaf("warm", "IP:127.0.0.1"));
  slow.set_handshake_delay(400ms);
  slow.set_handler(
      [](const test::ReceivedRequest&) { return test::event_stream_answer("data: tls\n\n"); });
  auto t = bearer(slow);
  t->start_warm_up();
  ASSERT_TRUE(turn(*t, p));
  EXPECT_EQ(p.got.back(), "tls");
  EXPECT_EQ(slow.accepts(), 1u);

  // Collected between turns while still connecting, it is dropped; the
  // request connects itself.
  auto u = bearer(slow);
  u->start_warm_up();
  std::this_thread::sleep_for(100ms);
  u->collect_warm_connection();
  ASSERT_TRUE(turn(*u, p));
  EXPECT_EQ(p.got.back(), "tls");
  EXPECT_EQ(slow.accepts(), 3u);

  // Ahead of a later turn a connection idle for less than a minute is kept; one idle for a
  // minute is closed and a fresh one opened.
  ASSERT_TRUE(turn(*s, p));
  ASSERT_TRUE(s->client().last_use);
  s->client().last_use = platform::system_clock().mono_now() - 59s;
  s->rewarm();
  EXPECT_FALSE(s->client().connection.is_none());
  s->client().last_use = platform::system_clock().mono_now() - 60s;
  s->rewarm();
  EXPECT_TRUE(s->client().connection.is_none());
  ASSERT_TRUE(turn(*s, p));
  EXPECT_EQ(server.accepts(), 2u);

  // A warm-up that cannot connect ends the wait at once.
  auto dead = std::move(*test::open_test_session("http://127.0.0.1:1/v1/chat/completions",
                                                 Wire::ChatCompletions, "t"));
  dead->start_warm_up();
  auto r = turn(*dead, p);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, HttpErrorKind::Network);
}

}  // namespace VX_UNITY_ID
}  // namespace vx::ai
