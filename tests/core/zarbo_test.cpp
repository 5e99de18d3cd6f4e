// The multiplexer pane's client: when the environment configures it, and
// the report lines it sends.
#include "core/zarbo.h"

#include <gtest/gtest.h>

namespace vx::core {
namespace VX_UNITY_ID {

TEST(Zarbo, TheEnvironmentConfiguresThePane) {
  struct Case {
    const char* zarbo_env;
    const char* zendro;
    bool configured;
    const char* source;
  };
  for (const Case& c : {Case{" 1 ", "1", true, "zendro:vexmoor"},
                        Case{"1", " 1", true, "zarbo:vexmoor"}, Case{"true", "", false, ""}}) {
    const platform::PairListEnv env({{"ZARBO_ENV", c.zarbo_env},
                                     {"ZARBO_SOCKET_PATH", " /run/z.sock "},
                                     {"ZARBO_PANE_ID", "%3"},
                                     {"ZENDRO_MUX", c.zendro}});
    auto client = pane_client_from_env(env);
    ASSERT_EQ(client.has_value(), c.configured) << c.zarbo_env;
    if (!client) continue;
    EXPECT_EQ(client->socket_path, "/run/z.sock");
    EXPECT_EQ(client->source, c.source);
  }
}

TEST(Zarbo, ReportLines) {
  PaneClient c{"/s", "%3", "zarbo:vexmoor", 0};
  EXPECT_EQ(pane_session_line(c, "S1", 2),
            R"({"id":"zarbo:vexmoor:1","method":"pane.report_agent_session","params":{"pane_id":"%3","source":"zarbo:vexmoor","agent":"vexmoor","seq":1,"agent_session_id":"S1","session_start_source":"resume"}})"
            "\n");
  EXPECT_EQ(pane_agent_line(c, 0, ""),
            R"({"id":"zarbo:vexmoor:2","method":"pane.report_agent","params":{"pane_id":"%3","source":"zarbo:vexmoor","agent":"vexmoor","seq":2,"state":"blocked","message":"awaiting your decision"}})"
            "\n");
  EXPECT_EQ(pane_release_line(c),
            R"({"id":"zarbo:vexmoor:3","method":"pane.release_agent","params":{"pane_id":"%3","source":"zarbo:vexmoor","agent":"vexmoor","seq":3}})"
            "\n");
  // A socket nobody listens on is a failure, never a wait.
  EXPECT_FALSE(zarbo_send_line(c, "x\n"));
}

}  // namespace VX_UNITY_ID
}  // namespace vx::core
