// The label a permission event gives a call, through the program: the same
// one-line label the rest of the interface shows.
#include <gtest/gtest.h>

#include <sstream>

#include "cli/front_program.h"
#include "support/chat_replies.h"
#include "support/http_server.h"
#include "support/temp_home.h"

namespace vx::cli {
namespace VX_UNITY_ID {

TEST(FrontPermissionLabel, ACallIsLabelledAsEverywhereElse) {
  test::TempHome home;
  test::TempDir project;
  test::ScriptedHttpServer server;
  server.push(test::event_stream_answer(
      test::chat_tool_call_answer("bash", "{\"command\":\"rm -rf build\\nls\"}")));
  server.set_handler([](const test::ReceivedRequest&) {
    return test::event_stream_answer(test::chat_text_answer("ok"));
  });
  const auto r =
      test_front::run_program(project.path(), "DEEPSEEK_API_KEY=sk-test ",
                              "--provider deepseek --url '" + server.url("/chat/completions") +
                                  "' --permission ask --json 'go'");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // The first line of the command and the mark that more follows, not the
  // engine's own "bash: ..." form.
  std::istringstream in(r.out);
  std::string permission;
  for (std::string l; std::getline(in, l);)
    if (l.starts_with(R"({"type":"permission")")) permission = l;
  EXPECT_NE(permission.find(R"("summary":"rm -rf build …")"), std::string::npos) << r.out;
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli
