// The real program with servers that send what they should not: log lines,
// broken JSON and bad bytes before their answers, a tools/list that is no
// list, and an HTTP server whose token file does not hold one token.
#include <gtest/gtest.h>

#include "mcp_world.h"

namespace vx::mcp {
namespace VX_UNITY_ID {

using test_world::World;

TEST(McpBadInput, NoiseABadToolListAndABadTokenFileEachGetTheirOutcome) {
  VX_NEED_PEERS();
  World w;
  const std::string noisy =
      w.wrapper("noisy", "env FIXTURE_GARBAGE=1 node '" + test_world::fixture_js() + "' stdio");
  const auto token = w.home.root() / "token";
  test::write_file(token, "tok-secret-one\ntok-secret-two\n");
  w.mcp_toml("[[server]]\nname = noisy\ncommand = " + noisy +
             "\n[[server]]\nname = badlist\ncommand = python3\nargs = " + VX_SOURCE_DIR +
             "/tests/fixtures/mcp/bad_list_server.py\n"
             "[[server]]\nname = tok\nurl = http://127.0.0.1:9/mcp\ntoken_file = " +
             token.string() + "\n");
  w.call("mcp_call", R"({"server":"noisy","tool":"echo","args":{"message":"hi"}})");
  w.call("mcp_tools", R"({"server":"badlist"})");
  w.call("mcp_tools", R"({"server":"badlist"})");
  w.call("mcp_tools", R"({"server":"tok"})");
  w.answer("Done.");
  const auto r = w.run("-p 'go' 2>&1");
  EXPECT_EQ(r.status, 0) << r.out;
  const auto requests = w.model.requests();
  ASSERT_EQ(requests.size(), 5u) << r.out;
  // The noise before the answers is passed over.
  EXPECT_NE(requests[1].body.find("Echo: hi"), std::string::npos) << requests[1].body;
  // An unintelligible list neither stops the server nor counts against it: asked again,
  // the same server gives the same words.
  const std::string unintelligible =
      R"(server `badlist`: an unintelligible answer from the server: {\"tools\": \"none today\"})";
  for (int i : {2, 3})
    EXPECT_NE(requests[i].body.find(unintelligible), std::string::npos) << requests[i].body;
  EXPECT_EQ(requests[3].body.find("started again"), std::string::npos) << requests[3].body;
  EXPECT_NE(requests[4].body.find("server `tok`: the server did not start: `token_file` holds a "
                                  "line break, not a token"),
            std::string::npos)
      << requests[4].body;
  for (const auto& q : requests) EXPECT_EQ(q.body.find("tok-secret"), std::string::npos);
  EXPECT_EQ(r.out.find("tok-secret"), std::string::npos);
  EXPECT_TRUE(test_world::gone_within(std::stol(w.pids("noisy")), std::chrono::seconds(1)));
}

}  // namespace VX_UNITY_ID
}  // namespace vx::mcp
