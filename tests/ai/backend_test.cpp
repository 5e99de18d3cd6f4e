// The model backend: dispatch and time limits of each variant, the watchdogs of
// the outside programs, the helpers around the backend, and one turn through a
// replay and through a loopback provider giving the same deltas.
#include "ai/backend.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "ai/dialects/decode.h"
#include "ai/transport/replay.h"
#include "ai/transport/session.h"
#include "delta_log.h"
#include "support/http_server.h"

namespace vx::ai {
namespace VX_UNITY_ID {

using namespace std::chrono_literals;

class FakeSession : public HttpTurnTransport {
 public:
  explicit FakeSession(Wire w, std::string address = "https://api.anthropic.com/v1/messages")
      : wire_(w), client_(*parse_url(address)) {}
  Wire wire() const override { return wire_; }
  HttpClient& client() override { return client_; }
  std::vector<HttpHeader>& headers() override { return headers_; }
  std::expected<void, HttpError> turn_with_refresh(BodyView, PayloadSink sink) override {
    timeout_seen = client_.read_timeout;
    sink("{\"type\":\"ping\"}");
    if (fail) return std::unexpected(HttpError::status_error(503, "busy"));
    return {};
  }
  void start_warm_up() override { ++warm_ups; }
  void collect_warm_connection() override {}
  std::expected<void, HttpError> ensure_connection(Duration) override { return {}; }
  void set_session_id(std::string_view) override {}

  Wire wire_;
  HttpClient client_;
  std::vector<HttpHeader> headers_;
  std::optional<std::chrono::nanoseconds> timeout_seen;
  bool fail = false;
  int warm_ups = 0;
};

TEST(Backend, HttpTimeLimitsAndFirstAnswerLimit) {
  for (bool fail : {false, true}) {
    auto s = std::make_unique<FakeSession>(Wire::Responses);
    FakeSession* fs = s.get();
    fs->fail = fail;
    BackendRecord b(HttpApiBackend{std::move(s)});
    int pieces = 0;
    auto r = b.send_turn("{}", 120s, [&](std::string_view) { ++pieces; });
    EXPECT_EQ(fs->timeout_seen, std::chrono::nanoseconds(120s));
    EXPECT_FALSE(fs->client_.read_timeout.has_value());
    EXPECT_EQ(pieces, 1);
    if (fail) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), "the provider answered 503: busy");
    }
    b.set_first_answer_limit(5s);
    EXPECT_EQ(fs->client_.first_answer_limit, std::chrono::nanoseconds(5s));
    b.warm_up();
    EXPECT_EQ(fs->warm_ups, 1);
  }
  auto s = std::make_unique<FakeSession>(Wire::Devin);
  FakeSession* fs = s.get();
  BackendRecord devin(HttpApiBackend{std::move(s)});
  devin.set_first_answer_limit(5s);
  EXPECT_FALSE(fs->client_.first_answer_limit.has_value());
  EXPECT_EQ(devin.backend_wire(), Wire::Devin);
}

TEST(Backend, HeadersAndHosts) {
  auto s = std::make_unique<FakeSession>(Wire::Anthropic);
  FakeSession* fs = s.get();
  fs->headers_ = {{"Anthropic-Beta", "x"}, {"anthropic-beta", "a"}, {"anthropic-beta", "b"}};
  BackendRecord b(HttpApiBackend{std::move(s)});
  b.enable_context_management();
  EXPECT_EQ(fs->headers_,
            (std::vector<HttpHeader>{{"Anthropic-Beta", "x"},
                                     {"anthropic-beta", "context-management-2025-06-27"},
                                     {"anthropic-beta", "b"}}));
  EXPECT_TRUE(is_official_api_host(b));

  struct Case {
    Wire wire;
    const char* address;
    bool official;
  } cases[] = {{Wire::Anthropic, "https://api.anthropic.com:8443/v1", false},
               {Wire::ChatCompletions, "https://api.openai.com/v1", false},
               {Wire::Responses, "https://api.openai.com/v1", true},
               {Wire::Responses, "https://api.x.ai/v1", true},
               {Wire::Gemini, "https://generativelanguage.googleapis.com/v1beta", true},
               {Wire::Anthropic, "http://api.anthropic.com:443/v1", false}};
  for (const Case& c : cases) {
    BackendRecord r(HttpApiBackend{std::make_unique<FakeSession>(c.wire, c.address)});
    EXPECT_EQ(is_official_api_host(r), c.official) << c.address;
  }
  BackendRecord muse(MuseBackend{});
  EXPECT_TRUE(is_official_api_host(muse));
  EXPECT_EQ(muse.backend_wire(), Wire::Anthropic);
}

TEST(Backend, Texts) {
  EXPECT_EQ(said_nothing_text(std::chrono::milliseconds(90400)), "claude said nothing for 90 s");
  EXPECT_EQ(said_nothing_text(std::chrono::milliseconds(90500)), "claude said nothing for 91 s");
}

// A child in its own process group that sleeps until killed.
std::shared_ptr<ChildRecord> start_sleeper() {
  pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    execlp("sleep", "sleep", "30", static_cast<char*>(nullptr));
    _exit(127);
  }
  setpgid(pid, pid);
  return std::make_shared<ChildRecord>(pid);
}

// Waits for the child and marks it exited; true when a signal ended it.
bool reap(ChildRecord& child) {
  int status = 0;
  waitpid(child.pid, &status, 0);
  std::lock_guard lock(child.mu);
  child.exited = true;
  return WIFSIGNALED(status);
}

class SleeperBridge : public ClaudeCodeBridge {
 public:
  std::expected<void, ProviderFailure> turn(std::string_view, PayloadSink sink,
                                            ChildWatchdog& wd) override {
    auto child = start_sleeper();
    register_watchdog_child(wd, child);
    sink("{\"type\":\"message_start\",\"message\":{}}");
    killed = reap(*child);
    return std::unexpected(ProviderFailure{ProviderFailureKind::AsItStands, "claude exited"});
  }
  void start_ahead() override {}
  void reset() override { ++resets; }
  bool killed = false;
  int resets = 0;
};

TEST(Backend, DeadlineWatchdogEndsASilentProgram) {
  auto bridge = std::make_unique<SleeperBridge>();
  SleeperBridge* sb = bridge.get();
  BackendRecord b(ClaudeCodeBackend{std::move(bridge), {}, {}});
  auto r = b.send_turn("{}", 300ms, [](std::string_view) {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "claude said nothing for 0 s");
  EXPECT_TRUE(sb->killed);
  EXPECT_EQ(sb->resets, 1);
  EXPECT_EQ(b.backend_wire(), Wire::Anthropic);
}

TEST(Backend, WatchdogNeverFiresForAnExitedChild) {
  ChildWatchdog wd;
  auto child = std::make_shared<ChildRecord>(999999);
  child->exited = true;
  register_watchdog_child(wd, child);
  deadline_watchdog(wd, 10ms);
  EXPECT_FALSE(watchdog_fired(wd));
}

TEST(Backend, ChildWatchdogCountsSilenceFromTheLastLine) {
  ChildWatchdog wd;
  auto child = start_sleeper();
  register_watchdog_child(wd, child);
  platform::CancelFlag cancel;
  std::jthread watcher([&] { child_watchdog(wd, cancel, 400ms, 5s); });
  // A child that keeps talking outlives the silence limit many times over.
  for (int i = 0; i < 12; ++i) {
    std::this_thread::sleep_for(100ms);
    note_child_output(wd);
  }
  EXPECT_FALSE(watchdog_fired(wd));
  EXPECT_TRUE(reap(*child));  // then it falls silent and is killed
  EXPECT_TRUE(watchdog_fired(wd));
}

TEST(Backend, ChildWatchdogEndsACancelledProgramAfterItsGrace) {
  ChildWatchdog wd;
  auto child = start_sleeper();
  register_watchdog_child(wd, child);
  platform::CancelFlag cancel;
  cancel.set();
  auto t0 = std::chrono::steady_clock::now();
  std::jthread watcher([&] { child_watchdog(wd, cancel, 300s, 200ms); });
  EXPECT_TRUE(reap(*child));
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 200ms);
  EXPECT_TRUE(watchdog_fired(wd));
}

TEST(Backend, CancelledClaudeRequestSucceeds) {
  auto bridge = std::make_unique<SleeperBridge>();
  SleeperBridge* sb = bridge.get();
  platform::CancelFlag cancel;
  BackendRecord b(ClaudeCodeBackend{std::move(bridge), {}, {}, 200ms});
  b.set_cancel_flag(cancel);
  cancel.set();
  // The program ignores the cancel and is killed after the grace; the
  // request still counts as a success.
  auto r = b.send_request("{}", [](std::string_view) {});
  EXPECT_TRUE(r.has_value());
  EXPECT_TRUE(sb->killed);
  EXPECT_EQ(sb->resets, 1);
}

// ---- one turn through a replay and through a loopback provider ----

std::vector<std::string> turn_lines(ModelBackend& b, Wire wire) {
  std::vector<std::string> lines;
  auto delta_sink = [&](const ReplyDelta& d) { lines.push_back(fixture::describe_delta(d)); };
  ReplyDecoder decoder(wire, delta_sink);
  auto r = b.send_turn("{\"model\":\"m\"}", 5s, [&](std::string_view data) { decoder(data); });
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
  return lines;
}

TEST(Backend, ReplayAndLoopbackProviderGiveTheSameDeltas) {
  struct Case {
    const char* file;
    Wire wire;
  } cases[] = {{"anthropic_turn.sse", Wire::Anthropic},
               {"chat_turn.sse", Wire::ChatCompletions},
               {"responses_turn.sse", Wire::Responses},
               {"gemini_turn.sse", Wire::Gemini}};
  for (const Case& c : cases) {
    std::string stream = fixture::read_fixture(c.file);
    // The recorded scenario as run setup reads it, and the same stream from a
    // provider on the loopback interface through the account's HTTP session.
    auto scenario = ReplayState::open_scenario(
        std::string(VX_SOURCE_DIR) + "/tests/fixtures/ai/" + c.file, std::nullopt);
    ASSERT_TRUE(scenario) << scenario.error();
    BackendRecord replay(ReplayBackend{*scenario});
    EXPECT_EQ(replay.backend_wire(), c.wire);
    vx::test::ScriptedHttpServer server;
    server.push(vx::test::event_stream_answer(stream));
    BackendRecord http(HttpApiBackend{std::make_unique<HttpSession>(
        HttpClient(*parse_url(server.url("/v1/messages"))), std::vector<HttpHeader>{}, c.wire)});
    std::vector<std::string> from_replay = turn_lines(replay, c.wire);
    std::vector<std::string> from_http = turn_lines(http, c.wire);
    EXPECT_FALSE(from_replay.empty());
    EXPECT_EQ(from_replay, from_http) << c.file;
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].body, "{\"model\":\"m\"}");
    auto again = replay.send_turn("{}", 1s, [](std::string_view) {});
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "the recorded answers have run out: there were 2 requests");
  }
}

}  // namespace VX_UNITY_ID
}  // namespace vx::ai
