// The real program with servers that misbehave: a long answer cut at the cap,
// a server that cannot start, one that dies in the middle of a call, one that
// never starts at all, and a file that does not pass.
#include <gtest/gtest.h>

#include <sstream>

#include "mcp_world.h"

namespace vx::mcp {
namespace VX_UNITY_ID {

using test_world::World;

std::vector<long> pid_list(const std::string& text) {
  std::istringstream in(text);
  std::vector<long> out;
  for (long p; in >> p;) out.push_back(p);
  return out;
}

TEST(McpServers, FilesystemAnswerIsCutAtTheCapAndABadRootSaysWhy) {
  VX_NEED_PEERS();
  World w;
  test::write_file(w.project.path() / "big.txt", std::string(50000, 'a'));
  w.mcp_toml("[[server]]\nname = fs\ncommand = node\nargs = " + test_world::filesystem_js() + " " +
             w.project.path().string() + "\n[[server]]\nname = gone\ncommand = node\nargs = " +
             test_world::filesystem_js() + " /nonexistent\n");
  w.call("mcp_call", R"({"server":"fs","tool":"read_text_file","args":{"path":")" +
                         (w.project.path() / "big.txt").string() + R"("}})");
  w.call("mcp_tools", R"({"server":"gone"})");
  w.answer("Done.");
  const auto r = w.run("-p 'read it' 2>&1");
  EXPECT_EQ(r.status, 0) << r.out;
  const auto requests = w.model.requests();
  ASSERT_EQ(requests.size(), 3u) << r.out;
  EXPECT_NE(requests[1].body.find(
                std::string(32768, 'a') +
                R"(\n[… 17232 more bytes of the server's answer were cut: ask it for less])"),
            std::string::npos);
  EXPECT_EQ(requests[1].body.find(std::string(32769, 'a')), std::string::npos);
  EXPECT_NE(requests[2].body.find(
                "server `gone`: the link to the server broke: no answer to `initialize` ever came: "
                "the server ended (exit status: 1); it said: "),
            std::string::npos)
      << requests[2].body;
  EXPECT_NE(requests[2].body.find("Error: None of the specified directories are accessible — it is "
                                  "started again at the next call"),
            std::string::npos)
      << requests[2].body;
}

TEST(McpServers, ADeadServerIsStartedAgainAtTheNextCall) {
  VX_NEED_PEERS();
  World w;
  const std::string server = w.wrapper("fixture", "node '" + test_world::fixture_js() + "' stdio");
  w.mcp_toml("[[server]]\nname = fx\ncommand = " + server + "\n");
  w.call("mcp_call", R"({"server":"fx","tool":"die"})");
  w.call("mcp_call", R"({"server":"fx","tool":"echo","args":{"message":"again"}})");
  w.answer("Done.");
  const auto r = w.run("-p 'go' 2>&1");
  EXPECT_EQ(r.status, 0) << r.out;
  const auto requests = w.model.requests();
  ASSERT_EQ(requests.size(), 3u) << r.out;
  EXPECT_NE(requests[1].body.find(
                "server `fx`: the link to the server broke: no answer to `tools/call` ever came: "
                "the server ended (exit status: 1); it said: dying on purpose — it is started "
                "again at the next call"),
            std::string::npos)
      << requests[1].body;
  EXPECT_NE(requests[2].body.find("Echo: again"), std::string::npos) << requests[2].body;
  const auto pids = pid_list(w.pids("fixture"));
  ASSERT_EQ(pids.size(), 2u);
  EXPECT_NE(pids[0], pids[1]);
  for (long p : pids) EXPECT_FALSE(test_world::process_exists(p));
}

TEST(McpServers, ThreeFailedStartsAndTheServerIsGivenUp) {
  World w;
  const auto program = w.home.root() / "not-executable";
  test::write_file(program, "#!/bin/sh\n");
  w.mcp_toml("[[server]]\nname = nx\ncommand = " + program.string() + "\n");
  for (int i = 0; i < 4; ++i) w.call("mcp_tools", R"({"server":"nx"})");
  w.answer("Done.");
  const auto trace = w.home.root() / "trace";
  const bool strace = test::run_command("command -v strace >/dev/null").status == 0;
  const auto r = w.run("-p 'go' 2>&1",
                       strace ? "ASAN_OPTIONS=detect_leaks=0 strace -f -qq -e trace=execve -o '" +
                                    trace.string() + "'"
                              : "");
  EXPECT_EQ(r.status, 0) << r.out;
  const auto requests = w.model.requests();
  ASSERT_EQ(requests.size(), 5u) << r.out;
  const std::string refused =
      "the server did not start: " + program.string() + ": Permission denied";
  EXPECT_NE(requests[1].body.find("server `nx`: " + refused), std::string::npos)
      << requests[1].body;
  EXPECT_NE(requests[4].body.find("server `nx` failed 3 times in a row (the last: " + refused +
                                  "); it is not started again until the person restarts it with "
                                  "/mcp restart nx"),
            std::string::npos)
      << requests[4].body;
  if (!strace) GTEST_SKIP() << "strace is missing: the count of starts was not checked";
  const std::string log = test::read_file(trace);
  size_t tries = 0;
  for (size_t at = 0; (at = log.find("execve(\"" + program.string(), at)) != std::string::npos;
       ++at)
    ++tries;
  EXPECT_EQ(tries, 3u) << log;
}

// `args` as a TOML array: each quoted text is one argument, so roots whose
// names hold a blank, an escaped quote or a `#` reach the server whole (the
// `#` inside a text is no comment) and their files are read.
TEST(McpServers, ArgsWrittenAsATomlArrayStartTheServer) {
  VX_NEED_PEERS();
  World w;
  const auto root = w.project.path() / "notes and drafts";
  const auto quoted = w.project.path() / "draft \"b\" #1";
  const auto literal = w.project.path() / "#x";
  test::write_file(root / "plan.txt", "the plan is ready\n");
  test::write_file(quoted / "b.txt", "draft b says yes\n");
  test::write_file(literal / "x.txt", "the x root answers\n");
  const std::string quoted_written = w.project.path().string() + R"(/draft \"b\" #1)";
  w.mcp_toml("[[server]]\nname = fs\ncommand = node\nargs = [\"" + test_world::filesystem_js() +
             "\", \"" + root.string() + "\", \"" + quoted_written + "\", '" + literal.string() +
             "']  # three roots\n");
  for (const auto& file : {root / "plan.txt", quoted / "b.txt", literal / "x.txt"}) {
    std::string path_json;
    for (char c : file.string()) {
      if (c == '"') path_json += '\\';
      path_json += c;
    }
    w.call("mcp_call",
           R"({"server":"fs","tool":"read_text_file","args":{"path":")" + path_json + R"("}})");
  }
  w.answer("Done.");
  const auto r = w.run("-p 'read them' 2>&1");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("no MCP servers"), std::string::npos) << r.out;
  const auto requests = w.model.requests();
  ASSERT_EQ(requests.size(), 4u) << r.out;
  EXPECT_NE(requests[1].body.find("the plan is ready"), std::string::npos) << requests[1].body;
  EXPECT_NE(requests[2].body.find("draft b says yes"), std::string::npos) << requests[2].body;
  EXPECT_NE(requests[3].body.find("the x root answers"), std::string::npos) << requests[3].body;
}

TEST(McpServers, ABadFileLeavesANoticeAndTheRunGoesOn) {
  World w;
  w.mcp_toml("[[server]]\nname = a\ncolour = red\n");
  w.answer("Fine.");
  const auto r = w.run("-p 'go' 2>&1");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find((w.home.config_dir() / "mcp.toml").string() +
                       ": line 3: unknown field `colour` — no MCP servers this session"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Fine."), std::string::npos);
  const auto requests = w.model.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].body.find("mcp_call"), std::string::npos);
}

}  // namespace VX_UNITY_ID
}  // namespace vx::mcp
