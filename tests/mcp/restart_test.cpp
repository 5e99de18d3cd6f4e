// `restart_mcp_servers`, the closure run setup hands to the interface's
// `/mcp restart`, on real servers: the answers at once, the report later, the
// edits of mcp.toml it picks up, and the parked client the next call takes.
#include "mcp/restart.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>

#include "mcp/hub.h"
#include "mcp/tools.h"
#include "mcp_world.h"

namespace vx::mcp {
namespace VX_UNITY_ID {

std::string fixture_toml(const std::string& extra) {
  return "[[server]]\nname = a\ncommand = node\nargs = " + test_world::fixture_js() + " stdio" +
         extra + "\n[[server]]\nname = b\ncommand = node\nargs = " + test_world::fixture_js() +
         " stdio\n";
}

std::string restarted(const std::shared_ptr<McpHub>& hub, std::string_view arg,
                      std::string& answer) {
  std::promise<std::string> report;
  auto got = restart_mcp_servers(hub, arg, [&](std::string text) { report.set_value(text); });
  EXPECT_TRUE(got) << got.error();
  answer = got ? *got : got.error();
  auto done = report.get_future();
  if (done.wait_for(std::chrono::seconds(8)) != std::future_status::ready) return "no report";
  return done.get();
}

TEST(McpRestart, RestartsStartedServersWithTheFileAsItNowIs) {
  VX_NEED_PEERS();
  test::TempDir dir;
  const auto path = dir.path() / "mcp.toml";
  test::write_file(path, fixture_toml(""));
  auto servers = read_mcp_config(test::read_file(path));
  ASSERT_TRUE(servers);
  auto view = std::make_shared<McpToolProvider>(make_mcp_hub(*servers, path.string(), ""));
  auto hub = view->hub;

  auto nothing = restart_mcp_servers(hub, " all ", [](std::string) { ADD_FAILURE(); });
  EXPECT_EQ(nothing, "no MCP server has been started this session: there is nothing to restart");
  auto unknown = restart_mcp_servers(hub, "zz", [](std::string) { ADD_FAILURE(); });
  EXPECT_EQ(unknown.error(), "no MCP server `zz`; the known ones are: a, b");

  const std::string echo = R"({"server":"a","tool":"echo","args":{"message":"x"}})";
  auto first = run_mcp_tool(*view, "mcp_call", echo, {});
  ASSERT_FALSE(first.is_error) << first.text;
  const pid_t before = view->clients[0]->child_record()->child->pid();

  // Only the arguments of `a` change; `c` joins the file.
  test::write_file(path, fixture_toml(" extra") + "[[server]]\nname = c\ncommand = true\n");
  std::string answer;
  const std::string report = restarted(hub, "", answer);
  EXPECT_EQ(answer, "restarting `a`…");
  EXPECT_EQ(report,
            "MCP restarted: `a` running · 5 tools\n  `a` runs as mcp.toml now says\n  mcp.toml "
            "adds `c`: a new server joins at the next session, with the model's catalog");
  {
    std::lock_guard lock(hub->status->mu);
    EXPECT_EQ(hub->status->texts[0], "running · 5 tools");
  }

  auto second = run_mcp_tool(*view, "mcp_call", echo, {});
  ASSERT_FALSE(second.is_error) << second.text;
  EXPECT_EQ(second.text, "Echo: x");
  const pid_t after = view->clients[0]->child_record()->child->pid();
  EXPECT_NE(before, after);
  EXPECT_FALSE(test_world::process_exists(before));
  {
    std::lock_guard lock(hub->configs_mu);
    EXPECT_EQ(hub->configs[0].args.back(), "extra");
  }

  // A name restarts that server even when the session never used it; an
  // invalid file leaves the servers as they were.
  test::write_file(path, "[[server]]\nname = a\n");
  const std::string named = restarted(hub, "b", answer);
  EXPECT_EQ(answer, "restarting `b`…");
  EXPECT_EQ(named,
            "MCP restarted: `b` running · 5 tools\n  mcp.toml did not read (server `a`: a `name` "
            "and exactly one of `command` or `url` are needed): restarted as it was");
  // A server that does not come back is not reported as restarted.
  test::write_file(path, "[[server]]\nname = b\ncommand = /nonexistent/vexmoor-no-server\n");
  const std::string failed = restarted(hub, "b", answer);
  EXPECT_TRUE(failed.starts_with("the MCP restart failed: `b` ")) << failed;
  EXPECT_EQ(failed.find("MCP restarted"), std::string::npos) << failed;
  view.reset();
  EXPECT_FALSE(test_world::process_exists(after));
}

}  // namespace VX_UNITY_ID
}  // namespace vx::mcp
