// The program end to end on answers that do not arrive as they should: an
// answer cut in the middle of an event and asked for again, an answer
// compressed although no encoding was asked for, a replayed answer larger
// than one event may be, and the connections a print run opens.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ai/transport/tls_testing.h"
#include "cli/front/print_mode.h"
#include "cli/options.h"
#include "support/anthropic_replies.h"
#include "support/http_server.h"
#include "support/temp_home.h"

namespace vx::cli {
namespace VX_UNITY_ID {

using namespace std::chrono_literals;

struct AnthropicRun {
  test::TempHome home;
  test::TempDir project;
  test::CommandResult run(const std::string& url, const std::string& flags) const {
    return test::run_command("cd '" + project.path().string() + "' && ANTHROPIC_API_KEY=sk-test '" +
                             test::program_path() + "' --model claude-x@anthropic --url '" + url +
                             "' " + flags + " 2>&1");
  }
};

size_t count_of(std::string_view text, std::string_view what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(PrintStream, AnAnswerCutMidEventLeavesNothingToTheRetriedOne) {
  AnthropicRun run;
  test::ScriptedHttpServer server;
  // The first answer breaks off inside its second event.
  const std::string full = test::anthropic_reply({{"cut short", "", ""}});
  const std::string cut = full.substr(0, full.find("data:", 10) + 30);
  server.push(test::dropped_answer(
      "HTTP/1.1 200 OK\r\ncontent-type: text/event-stream\r\ncontent-length: " +
      std::to_string(full.size()) + "\r\n\r\n" + cut));
  server.push(test::event_stream_answer(test::anthropic_reply({{"Whole now.", "", ""}})));
  auto r = run.run(server.url("/v1/messages"), "--json 'say it'");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(server.requests().size(), 2u);
  EXPECT_NE(r.out.find("Whole now."), std::string::npos) << r.out;
  // The retried answer's first event, which carries the input tokens, was read.
  EXPECT_NE(r.out.find(R"("input":10)"), std::string::npos) << r.out;
}

// An answer the connection cut after its text began: the run says what happened, not that
// the provider could not be reached.
TEST(PrintStream, AnAnswerCutAfterItsTextBeganSaysTheConnectionDropped) {
  AnthropicRun run;
  test::ScriptedHttpServer server;
  const std::string full = test::anthropic_reply({{"Hello there, this is cut", "", ""}});
  // Every event up to the text's end arrives whole; the connection closes there.
  const std::string cut = full.substr(0, full.rfind("\n\n", full.find("content_block_stop")) + 2);
  server.set_handler([&](const test::ReceivedRequest&) {
    return test::dropped_answer(
        "HTTP/1.1 200 OK\r\ncontent-type: text/event-stream\r\ncontent-length: " +
        std::to_string(full.size()) + "\r\n\r\n" + cut);
  });
  auto r = run.run(server.url("/v1/messages"), "-p 'say it'");
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("the connection to the provider dropped in the middle of the answer"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("unreachable"), std::string::npos) << r.out;
}

struct SaidCase {
  std::string body;
  std::string said;
};

// Bodies that are no event stream, each with and without a final line break.
std::vector<SaidCase> no_event_stream_bodies() {
  return {
      {"{\"id\":\"msg_1\",\"type\":\"message\",\"content\":[]}\n",
       "the provider's answer is not an event stream: it begins "
       "`{\"id\":\"msg_1\",\"type\":\"message\",\"content\":[]}`"},
      {"{\"id\":\"msg_1\",\"type\":\"message\",\"content\":[]}",
       "the provider's answer is not an event stream: it begins "
       "`{\"id\":\"msg_1\",\"type\":\"message\",\"content\":[]}`"},
      {"<html><body>Bad gateway</body></html>\n",
       "the provider's answer is not an event stream: it begins `<html><body>Bad "
       "gateway</body></html>`"},
      {"<html><body>Bad gateway</body></html>",
       "the provider's answer is not an event stream: it begins `<html><body>Bad "
       "gateway</body></html>`"},
  };
}

// An answer's first event, to put before a line that is no event.
std::string first_event_of_an_answer() {
  const std::string full = test::anthropic_reply({{"Hello there", "", ""}});
  return full.substr(0, full.find("\n\n") + 2);
}

// An answer that is no event stream, or a stream with a line that is no
// event, is said to be that: the provider was reached and answered, and the
// connection did not drop. A body says the same with or without a final line break, at
// the first answer.
TEST(PrintStream, AnAnswerThatIsNoEventStreamIsSaidToBeThat) {
  AnthropicRun run;
  const std::string first_event = first_event_of_an_answer();
  std::vector<SaidCase> cases = no_event_stream_bodies();
  cases.insert(cases.end(),
               {
                   {first_event + "dta: {\"type\":\"message_stop\"}\n\n",
                    "the provider's event stream held a line that could not be read (`dta: "
                    "{\"type\":\"message_stop\"}`); the answer stopped before its end"},
                   {first_event + "data: {\"type\":\"message_stop\"\n\n",
                    "the provider's event stream held a line that could not be read "
                    "(`{\"type\":\"message_stop\"`); the answer stopped before its end"},
               });
  for (const SaidCase& c : cases) {
    test::ScriptedHttpServer server;
    server.set_handler([&](const test::ReceivedRequest&) {
      return test::http_answer(200, c.body, {{"content-type", "text/event-stream"}});
    });
    auto r = run.run(server.url("/v1/messages"), "-p 'say it'");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(c.said), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("dropped"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("unreachable"), std::string::npos) << r.out;
    EXPECT_EQ(server.requests().size(), 1u) << c.body;
  }
}

// A recorded answer is a body that came whole: the end of the file ends its last line, so
// what is no event is said to be that, with or without a final line break.
TEST(PrintStream, AReplayedAnswerThatIsNoEventStreamIsSaidToBeThat) {
  AnthropicRun run;
  std::vector<SaidCase> cases = no_event_stream_bodies();
  cases.push_back({first_event_of_an_answer() + "<html>",
                   "the provider's event stream held a line that could not be read (`<html>`); "
                   "the answer stopped before its end"});
  for (const SaidCase& c : cases) {
    test::write_file(run.project.path() / "one.replay", c.body);
    auto r =
        test::run_command("cd '" + run.project.path().string() + "' && '" + test::program_path() +
                          "' --model claude-x@anthropic --no-session --replay one.replay "
                          "-p 'say it' 2>&1");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(c.said), std::string::npos) << c.body << "\n" << r.out;
    EXPECT_EQ(r.out.find("dropped"), std::string::npos) << r.out;
  }
}

TEST(PrintStream, ACompressedAnswerIsOneRequestAndOneClearError) {
  AnthropicRun run;
  test::ScriptedHttpServer server;
  const std::string events = test::anthropic_reply({{"never read", "", ""}});
  test::write_file(run.project.path() / "answer.sse", events);
  auto gz = test::run_command("gzip -c '" + (run.project.path() / "answer.sse").string() +
                              "' | od -An -v -tx1");
  ASSERT_EQ(gz.status, 0);
  std::string body;
  for (size_t at = 0; at + 1 < gz.out.size();) {
    if (std::isxdigit(static_cast<unsigned char>(gz.out[at]))) {
      body += char(std::stoi(gz.out.substr(at, 2), nullptr, 16));
      at += 2;
    } else {
      ++at;
    }
  }
  ASSERT_FALSE(body.empty());
  server.set_handler([&](const test::ReceivedRequest&) {
    return test::http_answer(200, body,
                             {{"content-type", "text/event-stream"}, {"content-encoding", "gzip"}});
  });
  auto r = run.run(server.url("/v1/messages"), "-p 'say it'");
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(count_of(r.out, "compressed as \"gzip\""), 1u) << r.out;
  EXPECT_EQ(r.out.find("connection dropped"), std::string::npos) << r.out;
}

TEST(PrintStream, AReplayedAnswerOf100MBMadeOfSmallEventsIsRead) {
  AnthropicRun run;
  std::string events =
      R"(data: {"type":"message_start","message":{"model":"claude-x","usage":{"input_tokens":7}}})"
      "\n\n"
      R"(data: {"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})"
      "\n\n";
  // Events of about a kilobyte: far below the 16 MiB one event may hold, far
  // above it in all.
  const std::string words(1000, 'w');
  const std::string delta =
      R"(data: {"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":")" +
      words + "\"}}\n\n";
  const size_t deltas = 100'000'000 / delta.size() + 1;
  events.reserve(deltas * delta.size() + 512);
  for (size_t i = 0; i < deltas; ++i) events += delta;
  events +=
      R"(data: {"type":"content_block_stop","index":0})"
      "\n\n"
      R"(data: {"type":"message_delta","delta":{"stop_reason":"end_turn"},"usage":{"output_tokens":3}})"
      "\n\n"
      R"(data: {"type":"message_stop"})"
      "\n\n";
  ASSERT_GT(events.size(), 100'000'000u);
  test::write_file(run.project.path() / "big.replay", events);
  std::string().swap(events);
  auto r =
      test::run_command("cd '" + run.project.path().string() + "' && '" + test::program_path() +
                        "' --no-session --replay big.replay -p 'say it' | wc -c");
  ASSERT_EQ(r.status, 0);
  // Every word of the answer was printed, and a final line feed.
  EXPECT_EQ(std::stoull(r.out), words.size() * deltas + 1) << r.out;
}

TEST(PrintStream, ThePrintProgramOpensOneConnectionToItsProvider) {
  AnthropicRun run;
  test::ScriptedHttpServer server;
  server.push(test::event_stream_answer(test::anthropic_reply({{"Over one connection.", "", ""}})));
  auto r = run.run(server.url("/v1/messages"), "--no-session -p 'say it'");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("Over one connection."), std::string::npos) << r.out;
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.accepts(), 1u);  // the warmed-up connection carried the request
}

// Sets a variable of this process for the life of the object.
struct ScopedEnv {
  std::string name;
  std::optional<std::string> saved;
  ScopedEnv(std::string n, const std::string& value) : name(std::move(n)) {
    if (const char* v = std::getenv(name.c_str())) saved = v;
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (saved)
      ::setenv(name.c_str(), saved->c_str(), 1);
    else
      ::unsetenv(name.c_str());
  }
};

// The working directory of this process for the life of the object.
struct ScopedCwd {
  std::filesystem::path saved = std::filesystem::current_path();
  explicit ScopedCwd(const std::filesystem::path& dir) { std::filesystem::current_path(dir); }
  ~ScopedCwd() { std::filesystem::current_path(saved); }
};

// Standard output of this process goes to a file for the life of the object.
struct CapturedStdout {
  test::TempDir dir;
  int saved = -1;
  CapturedStdout() {
    std::fflush(stdout);
    saved = ::dup(1);
    FILE* f = std::fopen((dir.path() / "out").c_str(), "w");
    ::dup2(::fileno(f), 1);
    std::fclose(f);
  }
  std::string text() {
    std::fflush(stdout);
    return test::read_file(dir.path() / "out");
  }
  ~CapturedStdout() {
    std::fflush(stdout);
    ::dup2(saved, 1);
    ::close(saved);
  }
};

// The print run of the program, run in this process so that the provider's
// certificate can come from the test authority: a provider whose TLS handshake
// takes a while still gets one connection, the one warmed up ahead of the
// first request.
TEST(PrintStream, APrintRunOpensOneConnectionToItsProvider) {
  test::TestPki pki;
  ASSERT_TRUE(ai::testing::add_test_trust_anchors(pki.ca_pem()));
  test::ScriptedHttpServer server(pki.leaf("provider", "IP:127.0.0.1"));
  server.set_handshake_delay(300ms);
  server.push(test::event_stream_answer(test::anthropic_reply({{"Over one connection.", "", ""}})));
  test::TempHome home;
  test::TempDir project;
  ScopedCwd cwd(project.path());
  ScopedEnv key("ANTHROPIC_API_KEY", "sk-test");
  CliOptions options;
  options.command = CliCommand::Print;
  options.prompt = "say it";
  options.model = "claude-x@anthropic";
  options.url = server.url("/v1/messages");
  options.no_session = true;
  int status = -1;
  std::string out;
  {
    CapturedStdout captured;
    status = run_print_command(options);
    out = captured.text();
  }
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("Over one connection."), std::string::npos) << out;
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.accepts(), 1u);
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli
