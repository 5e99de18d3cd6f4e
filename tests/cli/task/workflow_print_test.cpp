// The `workflow` tool through the program: the tool answers at once, a saved workflow's agent
// steps run as child programs against the scripted provider, its check step in the shell once
// both are done; the person reads the summary and report, and the model gets the end note.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/anthropic_replies.h"
#include "support/http_server.h"
#include "support/temp_home.h"

namespace vx::cli {
namespace VX_UNITY_ID {

constexpr std::string_view kChild = "You are a subagent";

bool contains(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

// The parent calls `workflow` once and then ends its turn; a child answers by the job its
// prompt names, once both are in (so that two at once overlap).
struct WorkflowProvider {
  std::filesystem::path both_done;  // written once the alpha and beta children have answered
  std::atomic<int> running{0}, most{0}, answered{0};

  test::ScriptedAnswer answer(const test::ReceivedRequest& r) {
    if (contains(r.body, kChild)) {
      for (std::string job : {"alpha", "beta"})
        if (contains(r.body, "Write " + job)) {
          const int now = ++running;
          for (int m = most; now > m && !most.compare_exchange_weak(m, now);) {
          }
          // The first waits for the second (children start slowly on a loaded machine); steps
          // run one after the other would keep it waiting to the end.
          const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
          while (most.load() < 2 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
          --running;
          if (++answered == 2) test::write_file(both_done, "yes");
          return test::event_stream_answer(test::anthropic_reply({{job + " written.", "", ""}}));
        }
      return test::event_stream_answer(test::anthropic_reply({{"what job?", "", ""}}));
    }
    if (contains(r.body, "tool_result"))
      return test::event_stream_answer(test::anthropic_reply({{"All answered.", "", ""}}));
    return test::event_stream_answer(
        test::anthropic_calls({{R"({"name":"demo","task":"the demo"})", "workflow", "toolu_1"}}));
  }
};

struct WorkflowRun {
  test::CommandResult result;
  std::vector<test::ReceivedRequest> requests;
};

WorkflowRun run_workflow(WorkflowProvider& provider, const test::TempDir& project) {
  test::TempHome home;
  test::ScriptedHttpServer server;
  server.set_handler([&](const test::ReceivedRequest& r) { return provider.answer(r); });
  WorkflowRun run;
  run.result = test::run_command(
      "cd '" + project.path().string() + "' && ANTHROPIC_API_KEY=sk-ant-test '" +
      test::program_path() + "' --provider anthropic --model claude-sonnet-4-5 --url '" +
      server.url("/v1/messages") + "' --permission yolo -p 'run the demo' 2>&1");
  run.requests = server.requests();
  return run;
}

TEST(WorkflowPrint, TwoAgentStepsAtOnceThenTheCheckAfterBoth) {
  test::TempDir project;
  WorkflowProvider provider;
  provider.both_done = project.path() / "both.done";
  test::write_file(project.path() / ".vexmoor" / "workflows" / "demo.md",
                   "---\nname: demo\n---\n"
                   "## a\nWrite alpha for {{task}}.\n\n"
                   "## b\nWrite beta.\n\n"
                   "## gate\nkind: check\nafter: a, b\n"
                   "command: test -f both.done && echo gate passed\n");
  const WorkflowRun run = run_workflow(provider, project);
  ASSERT_EQ(run.result.status, 0) << run.result.out;
  EXPECT_TRUE(contains(run.result.out, "All answered.")) << run.result.out;
  EXPECT_EQ(provider.most.load(), 2);
  int children = 0;
  for (const auto& r : run.requests) {
    if (!contains(r.body, kChild)) continue;
    ++children;
    if (contains(r.body, "Write alpha")) {
      EXPECT_TRUE(contains(r.body, "Write alpha for the demo."));
    }
  }
  EXPECT_EQ(children, 2);
  // The tool answered at once; the run went on behind it.
  bool answered_at_once = false;
  for (const auto& r : run.requests)
    answered_at_once = answered_at_once || contains(r.body, "runs as wf1 in the background");
  EXPECT_TRUE(answered_at_once);
  // The person reads the summary and the report as the run ends.
  EXPECT_TRUE(contains(run.result.out, "demo: done in ")) << run.result.out;
  EXPECT_TRUE(contains(run.result.out, "gate \xC2\xB7 check \xC2\xB7 done")) << run.result.out;
  EXPECT_TRUE(contains(run.result.out, "demo \xE2\x80\x94 the result:")) << run.result.out;
  // The end note for the model rides with the next request, which the one-shot run makes.
  const std::string& last = run.requests.back().body;
  ASSERT_FALSE(contains(last, kChild));
  EXPECT_TRUE(contains(last, "subagent wf1 (workflow demo: its result)")) << last;
  EXPECT_TRUE(contains(last, "gate passed")) << last;
}

// A step's own `model:` wins over its agent type's model; a step without one takes the type's.
TEST(WorkflowPrint, AStepsOwnModelWinsOverItsAgentTypes) {
  test::TempDir project;
  test::write_file(project.path() / ".vexmoor" / "agents" / "writer.md",
                   "---\nname: writer\nmodel: claude-type-model\n---\nYou write.\n");
  test::write_file(project.path() / ".vexmoor" / "workflows" / "demo.md",
                   "## a\nagent: writer\nmodel: claude-step-model\nWrite alpha.\n\n"
                   "## b\nagent: writer\nWrite beta.\n");
  test::TempHome home;
  test::ScriptedHttpServer server;
  // The steps' agent type has a prompt of its own: the children are told apart by model.
  static constexpr std::string_view kParentModel = R"("model":"claude-sonnet-4-5")";
  server.set_handler([](const test::ReceivedRequest& r) {
    if (!contains(r.body, kParentModel) || contains(r.body, "tool_result"))
      return test::event_stream_answer(test::anthropic_reply({{"Written.", "", ""}}));
    return test::event_stream_answer(
        test::anthropic_calls({{R"({"name":"demo","task":"the demo"})", "workflow", "toolu_1"}}));
  });
  const test::CommandResult result = test::run_command(
      "cd '" + project.path().string() + "' && ANTHROPIC_API_KEY=sk-ant-test '" +
      test::program_path() + "' --provider anthropic --model claude-sonnet-4-5 --url '" +
      server.url("/v1/messages") + "' --permission yolo -p 'run the demo' 2>&1");
  ASSERT_EQ(result.status, 0) << result.out;
  std::vector<std::string> alpha, beta;
  for (const auto& r : server.requests()) {
    if (contains(r.body, kParentModel)) continue;
    if (contains(r.body, "Write alpha.")) alpha.push_back(r.body);
    if (contains(r.body, "Write beta.")) beta.push_back(r.body);
  }
  ASSERT_FALSE(alpha.empty()) << result.out;
  ASSERT_FALSE(beta.empty()) << result.out;
  EXPECT_EQ(alpha.size(), 1u);
  EXPECT_EQ(beta.size(), 1u);
  for (const std::string& body : alpha)
    EXPECT_TRUE(contains(body, R"("model":"claude-step-model")")) << body.substr(0, 200);
  for (const std::string& body : beta)
    EXPECT_TRUE(contains(body, R"("model":"claude-type-model")")) << body.substr(0, 200);
}

// A step of a read-only agent type is offered read-only tools: a write its model calls
// anyway is answered that there is no such tool, and nothing is written.
TEST(WorkflowPrint, AReadOnlyStepsChildCannotWrite) {
  test::TempDir project;
  test::write_file(project.path() / ".vexmoor" / "workflows" / "look.md",
                   "## scan\nagent: explore\nLook around.\n");
  test::TempHome home;
  test::ScriptedHttpServer server;
  server.set_handler([](const test::ReceivedRequest& r) {
    if (contains(r.body, "tool_result"))
      return test::event_stream_answer(test::anthropic_reply({{"Looked.", "", ""}}));
    if (contains(r.body, "Look around."))
      return test::event_stream_answer(
          test::anthropic_calls({{R"({"path":"sub.txt","content":"x"})", "write", "toolu_w"}}));
    return test::event_stream_answer(
        test::anthropic_calls({{R"({"name":"look","task":"a look"})", "workflow", "toolu_1"}}));
  });
  const test::CommandResult result = test::run_command(
      "cd '" + project.path().string() + "' && ANTHROPIC_API_KEY=sk-ant-test '" +
      test::program_path() + "' --provider anthropic --model claude-sonnet-4-5 --url '" +
      server.url("/v1/messages") + "' --permission yolo -p 'look around' 2>&1");
  ASSERT_EQ(result.status, 0) << result.out;
  EXPECT_FALSE(std::filesystem::exists(project.path() / "sub.txt")) << result.out;
  bool answered = false;
  for (const auto& r : server.requests()) {
    if (!contains(r.body, "Look around.") || !contains(r.body, "toolu_w")) continue;
    if (!contains(r.body, "tool_result")) continue;
    answered = true;
    EXPECT_TRUE(contains(r.body, "there is no tool `write`")) << r.body.substr(0, 400);
    EXPECT_FALSE(contains(r.body, R"("name":"write","description")")) << "write was offered";
  }
  EXPECT_TRUE(answered) << result.out;
}

TEST(WorkflowPrint, ABadFileIsRefusedWithItsPathAndLine) {
  test::TempDir project;
  WorkflowProvider provider;
  provider.both_done = project.path() / "both.done";
  test::write_file(project.path() / ".vexmoor" / "workflows" / "demo.md",
                   "## a\nafter: zz\n\nWrite alpha.\n");
  const WorkflowRun run = run_workflow(provider, project);
  ASSERT_EQ(run.result.status, 0) << run.result.out;
  const std::string& last = run.requests.back().body;
  EXPECT_TRUE(contains(last, ".vexmoor/workflows/demo.md: line 1: `a` names no step `zz`")) << last;
  EXPECT_EQ(provider.answered.load(), 0);
}

// A step's answer whose lines end with CR LF reads with plain line ends in the result the
// person and the model get, with no stray mark for the carriage return.
TEST(WorkflowPrint, AnAnswerWithCarriageReturnsReadsAsPlainLines) {
  test::TempDir project;
  test::write_file(project.path() / ".vexmoor" / "workflows" / "demo.md", "## a\nWrite alpha.\n");
  test::TempHome home;
  test::ScriptedHttpServer server;
  server.set_handler([](const test::ReceivedRequest& r) {
    if (contains(r.body, kChild))
      return test::event_stream_answer(
          test::anthropic_reply({{"line one\r\nline two\r\nline three", "", ""}}));
    if (contains(r.body, "tool_result"))
      return test::event_stream_answer(test::anthropic_reply({{"All answered.", "", ""}}));
    return test::event_stream_answer(
        test::anthropic_calls({{R"({"name":"demo"})", "workflow", "toolu_1"}}));
  });
  const test::CommandResult result = test::run_command(
      "cd '" + project.path().string() + "' && ANTHROPIC_API_KEY=sk-ant-test '" +
      test::program_path() + "' --provider anthropic --model claude-sonnet-4-5 --url '" +
      server.url("/v1/messages") + "' --permission yolo -p 'run the demo' 2>&1");
  ASSERT_EQ(result.status, 0) << result.out;
  EXPECT_TRUE(contains(result.out, "vexmoor: line one\nvexmoor: line two\nvexmoor: line three\n"))
      << result.out;
  EXPECT_FALSE(contains(result.out, "^M")) << result.out;
  const std::string last = server.requests().back().body;
  EXPECT_TRUE(contains(last, "line one\\nline two\\nline three")) << last;
  EXPECT_FALSE(contains(last, "\\r")) << last;
}

// An interrupt while the one-shot run waits for its workflow stops the run's steps and ends
// the program as interrupted; the unfinished run keeps its record.
TEST(WorkflowPrint, AnInterruptWhileWaitingStopsTheRun) {
  test::TempDir project;
  test::write_file(project.path() / ".vexmoor" / "workflows" / "demo.md",
                   "## gate\nkind: check\ncommand: touch started; while :; do sleep 0.1; done\n");
  test::TempHome home;
  test::ScriptedHttpServer server;
  server.set_handler([](const test::ReceivedRequest& r) {
    if (contains(r.body, "tool_result"))
      return test::event_stream_answer(test::anthropic_reply({{"Started.", "", ""}}));
    return test::event_stream_answer(
        test::anthropic_calls({{R"({"name":"demo"})", "workflow", "toolu_1"}}));
  });
  const std::filesystem::path pid_file = project.path() / "program.pid";
  std::thread interrupter([&] {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!std::filesystem::exists(project.path() / "started") &&
           std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    test::run_command("kill -INT $(cat '" + pid_file.string() + "')");
  });
  const test::CommandResult result = test::run_command(
      "cd '" + project.path().string() + "' && (ANTHROPIC_API_KEY=sk-ant-test '" +
      test::program_path() + "' --provider anthropic --model claude-sonnet-4-5 --url '" +
      server.url("/v1/messages") + "' --permission yolo -p 'run it' 2>&1 & echo $! > '" +
      pid_file.string() + "'; wait $!; echo \"status $?\")");
  interrupter.join();
  EXPECT_TRUE(contains(result.out, "status 130")) << result.out;
  EXPECT_TRUE(contains(result.out, "Started.")) << result.out;
  size_t records = 0;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(home.root(), ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    records += it->path().extension() == ".workflow" ? 1 : 0;
  EXPECT_EQ(records, 1u);
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli
