// The real program with real MCP servers: a call through `mcp_call` reaches
// server-everything over standard streams in every front end, its answer and
// the tools-changed note reach the model, the system prompt ends with the
// servers' section, and no server outlives the run or sees a provider key.
#include <gtest/gtest.h>

#include <sstream>

#include "mcp_world.h"

namespace vx::mcp {
namespace VX_UNITY_ID {

using test_world::World;

class McpRun : public ::testing::TestWithParam<const char*> {};

std::string front_flags(std::string_view front) {
  if (front == "print") return "-p 'say hi' 2>&1";
  if (front == "json") return "--json 'say hi' 2>&1";
  return "--rpc 2>&1 <<'END'\n"
         R"({"jsonrpc":"2.0","id":1,"method":"session.prompt","params":{"text":"say hi"}})"
         "\nEND\n";
}

TEST_P(McpRun, EchoThroughTheFrontEndAndNothingLeftBehind) {
  VX_NEED_PEERS();
  {
    World w;
    const std::string server =
        w.wrapper("everything", "node '" + test_world::everything_js() + "' stdio");
    w.mcp_toml("[[server]]\nname = everything\nsummary = the reference server\ncommand = " +
               server + "\n");
    w.call("mcp_call", R"({"server":"everything","tool":"echo","args":{"message":"hi"}})");
    w.answer("It said hi.");
    const auto r = w.run(front_flags(GetParam()), "MARKER_FOR_MCP=kept");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("It said hi."), std::string::npos) << r.out;
    const auto requests = w.model.requests();
    ASSERT_EQ(requests.size(), 2u) << r.out;
    EXPECT_NE(requests[1].body.find("Echo: hi"), std::string::npos) << requests[1].body;
    EXPECT_NE(requests[1].body.find("tools changed: mcp_tools gives the new list]"),
              std::string::npos)
        << requests[1].body;
    EXPECT_NE(requests[0].body.find(R"(\n\nMCP servers (tool schemas)"), std::string::npos);
    EXPECT_NE(requests[0].body.find(R"(\n- everything: the reference server\n)"), std::string::npos)
        << requests[0].body;
    // The server is gone, and its environment lacked every provider key.
    std::istringstream pids(w.pids("everything"));
    long pid = 0;
    ASSERT_TRUE(pids >> pid);
    EXPECT_FALSE(test_world::process_exists(pid));
    const std::string environ = test::read_file(w.home.root() / "everything.environ");
    EXPECT_EQ(environ.find("DEEPSEEK_API_KEY"), std::string::npos);
    EXPECT_EQ(environ.find("OPENAI_API_KEY"), std::string::npos);
    EXPECT_NE(environ.find(std::string("MARKER_FOR_MCP=kept") + '\0'), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(FrontEnds, McpRun, ::testing::Values("print", "json", "rpc"));

}  // namespace VX_UNITY_ID
}  // namespace vx::mcp
