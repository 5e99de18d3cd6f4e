// The program stopped while a server works: Ctrl+C cancels the call on the
// server and ends the run with 130; SIGHUP ends the servers' groups before the
// program dies of it; a server that ignores SIGTERM is killed 200 ms later.
#include <gtest/gtest.h>

#include <sstream>

#include "mcp_world.h"

namespace vx::mcp {
namespace VX_UNITY_ID {

using test_world::Background;
using test_world::World;

long first_number_after(const std::string& text, std::string_view word) {
  const size_t at = text.find(word);
  if (at == std::string::npos) return -1;
  return std::atol(text.c_str() + at + word.size());
}

struct SlowCall {
  World w;
  std::filesystem::path log = w.home.root() / "fixture.log";
  std::filesystem::path out = w.home.root() / "out.jsonl";
  std::unique_ptr<Background> run;

  explicit SlowCall(const std::string& env = "") {
    w.mcp_toml("[[server]]\nname = fx\ncommand = node\nargs = " + test_world::fixture_js() +
               " stdio\n");
    w.call("mcp_call", R"({"server":"fx","tool":"slow"})");
    w.answer("Never reached.");
    run = std::make_unique<Background>(w.command("--json 'go' >'" + out.string() + "' 2>&1",
                                                 "FIXTURE_LOG='" + log.string() + "' " + env));
  }
  // Generous: on a loaded machine the program and node take their time to start.
  bool started() const {
    return test_world::file_holds(log, "slow started", std::chrono::seconds(25));
  }
  long server_pid() const { return first_number_after(test::read_file(log), "pid "); }
};

TEST(McpSignals, CtrlCCancelsTheCallOnTheServerAndEndsWith130) {
  VX_NEED_PEERS();
  SlowCall s;
  ASSERT_TRUE(s.started()) << test::read_file(s.out);
  const long server = s.server_pid();
  ::kill(s.run->pid, SIGINT);
  const int st = s.run->wait();
  ASSERT_TRUE(WIFEXITED(st)) << st;
  EXPECT_EQ(WEXITSTATUS(st), 130) << test::read_file(s.out);
  const std::string log = test::read_file(s.log);
  EXPECT_NE(log.find("cancelled 2 "), std::string::npos) << log;  // initialize was 1
  EXPECT_NE(log.find("the person stopped the turn"), std::string::npos) << log;
  const long started = first_number_after(log, "slow started ");
  const long cancelled = first_number_after(log, "cancelled 2 ");
  EXPECT_LT(cancelled - started, 5000) << log;
  EXPECT_NE(test::read_file(s.out).find("the call was interrupted"), std::string::npos)
      << test::read_file(s.out);
  EXPECT_TRUE(test_world::gone_within(server, std::chrono::seconds(1)));
}

TEST(McpSignals, HangUpEndsTheServersGroupsFirst) {
  VX_NEED_PEERS();
  SlowCall s("FIXTURE_IGNORE_TERM=1");
  ASSERT_TRUE(s.started()) << test::read_file(s.out);
  const long server = s.server_pid();
  const long grandchild = first_number_after(test::read_file(s.log), "grandchild ");
  ASSERT_GT(grandchild, 0);
  const auto sent = std::chrono::steady_clock::now();
  ::kill(s.run->pid, SIGHUP);
  const int st = s.run->wait();
  const auto took = std::chrono::steady_clock::now() - sent;
  ASSERT_TRUE(WIFSIGNALED(st)) << st;
  EXPECT_EQ(WTERMSIG(st), SIGHUP);  // the shell's $? would be 129
  // Both ignored SIGTERM, so they went by SIGKILL when the program died.
  EXPECT_TRUE(test_world::gone_within(server, std::chrono::milliseconds(250)));
  EXPECT_TRUE(test_world::gone_within(grandchild, std::chrono::milliseconds(250)));
  EXPECT_NE(test::read_file(s.log).find("ignored SIGTERM"), std::string::npos);
  EXPECT_GE(took, std::chrono::milliseconds(150));
}

TEST(McpSignals, AServerIgnoringSigtermIsKilledAtTheEndOfTheSession) {
  VX_NEED_PEERS();
  World w;
  const auto log = w.home.root() / "fixture.log";
  w.mcp_toml("[[server]]\nname = fx\ncommand = node\nargs = " + test_world::fixture_js() +
             " stdio\n");
  w.call("mcp_call", R"({"server":"fx","tool":"echo","args":{"message":"x"}})");
  w.answer("Done.");
  const auto r = w.run("-p go 2>&1", "FIXTURE_IGNORE_TERM=1 FIXTURE_LOG='" + log.string() + "'");
  EXPECT_EQ(r.status, 0) << r.out;
  const std::string text = test::read_file(log);
  EXPECT_NE(text.find("ignored SIGTERM"), std::string::npos) << text;
  EXPECT_FALSE(test_world::process_exists(first_number_after(text, "pid ")));
  EXPECT_FALSE(test_world::process_exists(first_number_after(text, "grandchild ")));
}

}  // namespace VX_UNITY_ID
}  // namespace vx::mcp
