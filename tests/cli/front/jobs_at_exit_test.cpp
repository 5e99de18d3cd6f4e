// A command still running at the session's ceiling goes on as a job, and the model is told
// it will hear of its end; when the one-shot run ends first, the job is stopped with it and
// the person is told which, on standard error or as a --json note.
#include <gtest/gtest.h>

#include "cli/front_program.h"
#include "support/chat_replies.h"
#include "support/http_server.h"
#include "support/temp_home.h"

namespace vx::cli {
namespace VX_UNITY_ID {

TEST(FrontJobsAtExit, AJobStillRunningWhenTheRunEndsIsSaidToBeStopped) {
  for (const bool json : {false, true}) {
    test::TempHome home;
    test::TempDir project;
    test::write_file(home.config_dir() / "settings.toml", "bash_timeout = 1\n");
    test::ScriptedHttpServer server;
    server.push(test::event_stream_answer(
        test::chat_tool_call_answer("bash", R"({"command":"sleep 30"})")));
    server.push(test::event_stream_answer(test::chat_text_answer("it goes on")));
    const auto r = test_front::run_program(
        project.path(), "DEEPSEEK_API_KEY=sk-test ",
        "--provider deepseek --url '" + server.url("/chat/completions") + "' --permission yolo " +
            (json ? "--json" : "-p") + " 'wait for it'");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u) << r.out << r.err;
    EXPECT_NE(requests[1].body.find("as job 1"), std::string::npos);
    const std::string said =
        "job 1 (sleep 30) was still running when the run ended: it was stopped";
    if (json) {
      EXPECT_NE(r.out.find(R"({"type":"note","text":")" + said + "\"}"), std::string::npos)
          << r.out;
    } else {
      EXPECT_NE(r.err.find(said), std::string::npos) << r.err;
      EXPECT_EQ(r.out.find(said), std::string::npos) << r.out;
    }
  }
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli
