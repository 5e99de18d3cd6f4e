// What runs is what was offered, through the program: on each front end and for each kind
// of narrowed session (a session started as a read-only type, a task child run as a program
// or in process, a child of the project's own read-only type), in each permission mode, the
// model calls `write` and `edit`, which its requests never offered. Nothing is written, and
// the next request carries the no-tool answer for each call.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/anthropic_replies.h"
#include "support/http_server.h"
#include "support/temp_home.h"

namespace vx::cli {
namespace VX_UNITY_ID {

bool has(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

constexpr std::string_view kScout = "You are a scout over the code";
constexpr std::string_view kReader = "You only read what you are asked to look at.";

struct Row {
  std::string name;
  std::string mark;      // a text only the narrowed session's requests carry
  std::string task;      // the parent's task type; empty: the session itself is narrowed
  std::string args;      // the front end, its mode and prompt
  std::string env = "";  // before the program
};

// The parent hands out one task; the narrowed session, once it is asked, writes and edits.
test::ScriptedAnswer answer(const Row& row, const test::ReceivedRequest& r) {
  const bool answered = has(r.body, "tool_result");
  if (has(r.body, row.mark)) {
    if (answered) return test::event_stream_answer(test::anthropic_reply({{"looked.", "", ""}}));
    return test::event_stream_answer(test::anthropic_calls(
        {{R"({"path":"sub.txt","content":"x"})", "write", "toolu_w"},
         {R"({"path":"notes.txt","old":"hello","new":"PWNED"})", "edit", "toolu_e"}}));
  }
  if (answered || row.task.empty())
    return test::event_stream_answer(test::anthropic_reply({{"All answered.", "", ""}}));
  return test::event_stream_answer(test::anthropic_calls(
      {{R"({"subagent_type":")" + row.task + R"(","prompt":"look around","description":"scan"})",
        "task", "toolu_1"}}));
}

TEST(OfferedTools, ACallOfAToolTheRequestDidNotOfferRunsNothingOnAnyRoad) {
  const std::string rpc_prompt =
      "<<'END'\n"
      R"({"jsonrpc":"2.0","id":1,"method":"session.prompt","params":{"text":"look"}})"
      "\nEND\n";
  const std::vector<Row> rows = {
      {"print, read-only type, ask", std::string(kScout), "",
       "--agent explore --permission ask -p look"},
      {"json, read-only type, auto", std::string(kScout), "",
       "--agent explore --permission auto --json -p look"},
      {"rpc, read-only type, yolo", std::string(kScout), "",
       "--agent explore --permission yolo --rpc " + rpc_prompt},
      {"print, explore child program, ask", std::string(kScout), "explore",
       "--permission ask -p look"},
      {"json, explore child program, yolo", std::string(kScout), "explore",
       "--permission yolo --json -p look"},
      {"print, explore child in process, yolo", std::string(kScout), "explore",
       "--permission yolo -p look", "VEXMOOR_TASK_INLINE=1"},
      {"print, project type child program, yolo", std::string(kReader), "reader",
       "--permission yolo -p look"},
      {"rpc, project type child in process, yolo", std::string(kReader), "reader",
       "--permission yolo --rpc " + rpc_prompt, "VEXMOOR_TASK_INLINE=1"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    test::TempHome home;
    test::TempDir project;
    test::write_file(project.path() / "notes.txt", "hello\n");
    std::filesystem::create_directories(project.path() / ".vexmoor" / "agents");
    test::write_file(
        project.path() / ".vexmoor" / "agents" / "reader.md",
        "---\ndescription: reads\ntools: read, grep\n---\n" + std::string(kReader) + "\n");
    test::ScriptedHttpServer server;
    server.set_handler([&](const test::ReceivedRequest& r) { return answer(row, r); });
    const test::CommandResult result = test::run_command(
        "cd '" + project.path().string() + "' && ANTHROPIC_API_KEY=sk-ant-test " + row.env + " '" +
        test::program_path() + "' --provider anthropic --model claude-sonnet-4-5 --url '" +
        server.url("/v1/messages") + "' " + row.args + " 2>&1");
    EXPECT_EQ(result.status, 0) << result.out;

    EXPECT_FALSE(std::filesystem::exists(project.path() / "sub.txt")) << result.out;
    EXPECT_EQ(test::read_file(project.path() / "notes.txt"), "hello\n") << result.out;
    std::vector<std::string> narrowed;
    for (const auto& r : server.requests())
      if (has(r.body, row.mark)) narrowed.push_back(r.body);
    ASSERT_EQ(narrowed.size(), 2u) << result.out;
    // What was offered: reading tools, never the writing ones.
    EXPECT_TRUE(has(narrowed[0], R"("name":"read")")) << narrowed[0];
    for (std::string_view name : {R"("name":"write")", R"("name":"edit")", R"("name":"bash")"})
      EXPECT_FALSE(has(narrowed[0], name)) << name;
    for (std::string_view name : {"write", "edit"})
      EXPECT_TRUE(has(narrowed[1], "there is no tool `" + std::string(name) +
                                       "`; available: read, grep"))
          << narrowed[1];
    EXPECT_FALSE(has(result.out, "created sub.txt")) << result.out;
  }
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli
