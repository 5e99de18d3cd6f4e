// What print mode does before its first request, run as the real program
// against a scripted provider on 127.0.0.1: the prompt from standard input,
// continuing the last session or a named one, and the checkout's occupancy.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/front_program.h"
#include "cli/run/prepare.h"
#include "core/env.h"
#include "support/http_server.h"
#include "support/temp_home.h"

namespace vx::cli {
namespace VX_UNITY_ID {

namespace fs = std::filesystem;

std::string answer(std::string_view text) {
  const std::string head =
      R"(data: {"id":"x","object":"chat.completion.chunk","choices":[{"index":0,"delta":)";
  return head + R"({"role":"assistant","content":")" + std::string(text) +
         R"("},"finish_reason":null}]})" + "\n\n" + head +
         R"({},"finish_reason":"stop"}],"usage":{"prompt_tokens":20,"completion_tokens":3}})" +
         "\n\ndata: [DONE]\n\n";
}

using test_front::Outcome;

struct Project {
  test::TempHome home;
  test::TempDir dir;
  test::ScriptedHttpServer server;

  // `before` goes in front of the program (a pipe into it, say).
  Outcome run(const std::string& flags, const std::string& before = "") {
    return test_front::run_program(
        dir.path(), before + "DEEPSEEK_API_KEY=sk-test ",
        "--provider deepseek --url '" + server.url("/chat/completions") + "' " + flags);
  }
  std::vector<fs::path> logs() const {
    std::vector<fs::path> out;
    if (!fs::exists(home.data_dir())) return out;
    for (const auto& e : fs::recursive_directory_iterator(home.data_dir()))
      if (e.path().extension() == ".jsonl") out.push_back(e.path());
    return out;
  }
};

TEST(PrintPrepare, ContinueCarriesTheLastConversationIntoTheSameLog) {
  Project p;
  p.server.push(test::event_stream_answer(answer("Noted: the code word is heron.")));
  p.server.push(test::event_stream_answer(answer("It was heron.")));
  ASSERT_EQ(p.run("-p 'remember the code word heron'").status, 0);
  ASSERT_EQ(p.logs().size(), 1u);

  const auto r = p.run("-c -p 'what was the code word?'");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "It was heron.\n");
  const auto requests = p.server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(requests[1].body.find("remember the code word heron"), std::string::npos);
  EXPECT_NE(requests[1].body.find("Noted: the code word is heron."), std::string::npos);
  const auto logs = p.logs();
  ASSERT_EQ(logs.size(), 1u) << "continued, not a new log";
  EXPECT_NE(test::read_file(logs[0]).find("It was heron."), std::string::npos);

  // --resume with the log's id does the same; -c with --no-session reads nothing.
  p.server.push(test::event_stream_answer(answer("Still heron.")));
  const std::string id = logs[0].stem().string();
  ASSERT_EQ(p.run("--resume " + id + " -p 'again?'").status, 0);
  EXPECT_NE(p.server.requests()[2].body.find("It was heron."), std::string::npos);
  p.server.push(test::event_stream_answer(answer("No idea.")));
  ASSERT_EQ(p.run("-c --no-session -p 'and now?'").status, 0);
  EXPECT_EQ(p.server.requests()[3].body.find("heron"), std::string::npos);
}

std::string call(std::string_view name, std::string_view escaped_args) {
  const std::string head =
      R"(data: {"id":"x","object":"chat.completion.chunk","choices":[{"index":0,"delta":)";
  return head +
         R"({"role":"assistant","tool_calls":[{"index":0,"id":"call_1","type":"function","function":{"name":")" +
         std::string(name) + R"(","arguments":")" + std::string(escaped_args) +
         R"("}}]},"finish_reason":null}]})" + "\n\n" + head +
         R"({},"finish_reason":"tool_calls"}],"usage":{"prompt_tokens":20,"completion_tokens":3}})" +
         "\n\ndata: [DONE]\n\n";
}

TEST(PrintMode, WebCallWithACredentialIsNeverWrittenOut) {
  constexpr std::string_view kToken = "ghp_aBcDeFgHiJkLmNoPqRsTuVwXyZ0123456789";
  for (bool json : {false, true}) {
    Project p;
    p.server.push(test::event_stream_answer(
        call("web_fetch", std::string(R"({\"url\":\"https://example.com/?token=)") +
                              std::string(kToken) + R"(\"})")));
    p.server.push(test::event_stream_answer(answer("done")));
    const auto r = p.run(json ? "--json -v 'fetch it'" : "-v -p 'fetch it'");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find(kToken), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find(kToken), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("done"), std::string::npos) << r.out;
  }
}

TEST(PrintMode, VerboseNotesTheCallsAndTheirFailures) {
  Project p;
  p.server.push(test::event_stream_answer(call("read", R"({\"path\":\"missing.txt\"})")));
  p.server.push(test::event_stream_answer(answer("no such file")));
  const auto quiet = p.run("-p 'read it'");
  ASSERT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_EQ(quiet.out, "no such file\n");

  p.server.push(test::event_stream_answer(call("read", R"({\"path\":\"missing.txt\"})")));
  p.server.push(test::event_stream_answer(answer("no such file")));
  const auto verbose = p.run("-v -p 'read it'");
  ASSERT_EQ(verbose.status, 0) << verbose.err;
  EXPECT_EQ(verbose.out.rfind("· read ", 0), 0u) << verbose.out;
  EXPECT_NE(verbose.out.find("missing.txt"), std::string::npos);
  EXPECT_NE(verbose.out.find("\n· read: "), std::string::npos) << "the failed result";
  EXPECT_TRUE(verbose.out.ends_with("no such file\n")) << verbose.out;
}

// The level a run signs for is the level its requests carried: fitted at start to a
// `[levels]` ladder of the settings, and lowered for the rest of the run when the provider
// refuses it.
TEST(PrintMode, TheSignatureNamesTheEffortTheRequestsCarried) {
  const auto efforts_sent = [](const test::ScriptedHttpServer& server) {
    std::vector<std::string> out;
    for (const auto& r : server.requests()) {
      const std::string key = R"("reasoning_effort":")";
      const size_t at = r.body.find(key);
      out.push_back(at == std::string::npos
                        ? std::string()
                        : r.body.substr(at + key.size(),
                                        r.body.find('"', at + key.size()) - at - key.size()));
    }
    return out;
  };
  {
    Project p;
    fs::create_directories(p.home.config_dir());
    test::write_file(p.home.config_dir() / "settings.toml",
                     "[levels]\n\"deepseek-flash\" = \"low..medium\"\n");
    p.server.push(test::event_stream_answer(answer("ok")));
    const auto r = p.run("--model deepseek-flash --effort max --json hi");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(efforts_sent(p.server), std::vector<std::string>{"medium"});
    EXPECT_NE(r.out.find(R"("effort":"medium"})"), std::string::npos) << r.out;
  }
  {
    Project p;
    p.server.push(test::http_answer(
        400, R"({"error":{"message":"reasoning_effort high is not supported by this model"}})",
        {{"content-type", "application/json"}}));
    p.server.push(test::event_stream_answer(answer("ok")));
    const auto r = p.run("--model deepseek-flash --effort high --json hi");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(efforts_sent(p.server), (std::vector<std::string>{"high", "low"}));
    EXPECT_NE(r.out.find("effort high is not taken by deepseek-flash — low from now on"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(R"("effort":"low"})"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(R"("effort":"high"})"), std::string::npos) << r.out;
  }
}

TEST(PrintPrepare, RefusalsBeforeAnyRequest) {
  Project p;
  const struct {
    std::string flags;
    std::string out;
  } cases[] = {
      {"--resume nosuch -p hi", "error: there is no session `nosuch` for this directory\n"},
      {"--json --resume nosuch -p hi",
       R"({"type":"error","message":"there is no session `nosuch` for this directory"})"
       "\n"},
      {"--check 'make test' -p hi", "error: --check needs --goal\n"},
  };
  for (const auto& c : cases) {
    const auto r = p.run(c.flags);
    EXPECT_EQ(r.status, 2) << c.flags;
    EXPECT_EQ(r.out, c.out);
  }
  EXPECT_TRUE(p.server.requests().empty());
  EXPECT_TRUE(p.logs().empty());
}

TEST(PrintPrepare, PromptFromStandardInputIsTrimmed) {
  Project p;
  p.server.push(test::event_stream_answer(answer("ok")));
  const auto r = p.run("-p", "printf '  what is up?  \\n' | ");
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(p.server.requests().size(), 1u);
  EXPECT_NE(p.server.requests()[0].body.find(R"("what is up?")"), std::string::npos)
      << p.server.requests()[0].body;

  const auto empty = p.run("-p", "printf '  \\n' | ");
  EXPECT_EQ(empty.status, 2);
  EXPECT_NE(empty.out.find("empty prompt"), std::string::npos) << empty.out;

  const auto latin1 = p.run("-p", "printf 'caf\\351 au lait\\n' | ");
  EXPECT_EQ(latin1.status, 2);
  EXPECT_EQ(latin1.out,
            "error: stdin is not UTF-8 text: the byte at offset 3 is not part of a UTF-8 "
            "character; the request is read as UTF-8\n");
  EXPECT_EQ(p.server.requests().size(), 1u);
}

// A session log that cannot be written (a full disk; here, a file size limit
// of the process): the run answers and keeps its status, the note says what
// was written, and a new log of which nothing reached the disk is not left
// behind empty.
TEST(PrintPrepare, ALogThatCannotBeWrittenIsSaidAtTheEndByWhatWasWritten) {
  Project p;
  for (int i = 0; i < 3; ++i) p.server.push(test::event_stream_answer(answer("ok")));
  const std::string no_room = "trap '' XFSZ; prlimit --fsize=0 env ";
  const auto nothing = p.run("-p hi", no_room);
  EXPECT_EQ(nothing.status, 0) << nothing.out;
  EXPECT_EQ(nothing.out,
            "ok\nerror: the session was not written: cannot write the session log: File too "
            "large\n");
  EXPECT_TRUE(p.logs().empty());
  for (const auto& e : fs::recursive_directory_iterator(p.home.data_dir()))
    EXPECT_NE(e.path().extension(), ".idx") << e.path();

  ASSERT_EQ(p.run("-p hi").status, 0);
  ASSERT_EQ(p.logs().size(), 1u);
  const std::string before = test::read_file(p.logs()[0]);
  const auto last = p.run(
      "-c -p again", "trap '' XFSZ; prlimit --fsize=" + std::to_string(before.size()) + " env ");
  EXPECT_EQ(last.status, 0) << last.out;
  EXPECT_NE(last.out.find("error: the session's last records were not written: cannot write the "
                          "session log: File too large\n"),
            std::string::npos)
      << last.out;
  EXPECT_EQ(test::read_file(p.logs()[0]), before);
}

// A checkout whose occupancy record cannot be written (a read-only one; here,
// a registry that is a link): every front end without a screen warns on
// standard error and goes on.
TEST(PrintPrepare, AnUnwritableOccupancyRegistryIsWarnedOfAndTheRunGoesOn) {
  Project p;
  fs::create_directories(p.dir.path() / ".git");
  fs::create_directory_symlink(p.dir.path(), p.dir.path() / ".git" / "vexmoor");
  const std::string warning =
      "vexmoor: cannot register checkout occupancy: occupancy storage contains a symlink or "
      "nonregular entry\n";
  for (const char* flags : {"-p hi", "--no-session -p hi", "--json -p hi"}) {
    p.server.push(test::event_stream_answer(answer("ok")));
    const auto r = p.run(flags);
    EXPECT_EQ(r.status, 0) << flags << "\n" << r.out << r.err;
    EXPECT_NE(r.out.find("ok"), std::string::npos) << flags << "\n" << r.out;
    EXPECT_EQ(r.err, warning) << flags;
  }
  p.server.push(test::event_stream_answer(answer("ok")));
  const auto rpc = p.run("--rpc",
                         "printf '%s\\n' "
                         "'{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"session.prompt\",\"params\":{"
                         "\"text\":\"hi\"}}' | ");
  EXPECT_EQ(rpc.status, 0) << rpc.out << rpc.err;
  EXPECT_NE(rpc.out.find("\"id\":1,\"result\""), std::string::npos) << rpc.out;
  EXPECT_NE(rpc.err.find(warning), std::string::npos) << rpc.err;
  EXPECT_EQ(p.server.requests().size(), 4u);
}

TEST(CheckoutOccupancy, SessionsOfOneCheckoutCountEachOther) {
  test::TempDir dir;
  fs::create_directories(dir.path() / "sub");
  const auto& env = core::process_env();
  auto outside = register_checkout_occupancy((dir.path() / "sub").string(), env);
  EXPECT_FALSE(outside) << "outside a checkout nothing registers";

  fs::create_directories(dir.path() / ".git");
  auto first = register_checkout_occupancy((dir.path() / "sub").string(), env);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->others, 0u);
  auto second = register_checkout_occupancy(dir.path().string(), env);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->others, 1u);
  EXPECT_TRUE(fs::is_directory(dir.path() / ".git" / "vexmoor" / "sessions"));

  // A linked worktree registers in the directory its .git file names.
  test::TempDir linked;
  test::write_file(linked.path() / ".git", "gitdir: " + (dir.path() / ".git").string() + "\n");
  auto third = register_checkout_occupancy(linked.path().string(), env);
  ASSERT_TRUE(third);
  EXPECT_EQ(third->others, 2u);

  // One that cannot be read registers nothing; the run goes on, warned.
  test::write_file(linked.path() / ".git", "nonsense\n");
  EXPECT_FALSE(register_checkout_occupancy(linked.path().string(), env));
  // Nor does one naming no directory: its registry must not land in the work tree.
  test::write_file(linked.path() / ".git", "gitdir: \n");
  EXPECT_FALSE(register_checkout_occupancy(linked.path().string(), env));
  EXPECT_FALSE(fs::exists(linked.path() / "vexmoor"));
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli
