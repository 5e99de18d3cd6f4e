// The vexmoor-crew thread through the task runner and the real program: a batch the person let
// go answers at once with background notes, and the thread carries every subagent on, one lane
// at a time, to an end the crew records as a note for the model.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "cli/task/task.h"
#include "core/crew/crew.h"
#include "core/crew/subagent_types.h"
#include "support/chat_replies.h"
#include "support/http_server.h"
#include "support/temp_home.h"

namespace vx::cli {
namespace VX_UNITY_ID {

TEST(CrewThread, CarriesLetGoSubagentsToTheirEndsAndRecordsEach) {
  test::TempHome home;
  test::ScriptedHttpServer server;
  for (const char* answer : {"first done", "second done", "third done"})
    server.push(test::event_stream_answer(test::chat_text_answer(answer)));
  ::setenv("DEEPSEEK_API_KEY", "sk-test", 1);

  SubagentLaunch launch;
  launch.program = test::program_path();
  launch.project_root = home.root().string();
  launch.base_override = std::make_pair(server.url("/chat/completions"), std::string("deepseek"));
  auto crew = std::make_shared<core::CrewRegistry>();
  crew->max_running = 1;  // the queued starts wait for the crew thread too
  crew->let_go.store(true);
  std::mutex heard_mu;
  std::vector<std::string> finished;
  crew->listener = [&](const core::CrewMessage& m) {
    std::lock_guard lock(heard_mu);
    if (m.kind == core::CrewMessage::Kind::Finished) finished.push_back(m.name + ": " + m.text);
  };
  ProcessSubagentRunner runner(launch, core::builtin_agent_types({}), crew, {});
  std::vector<core::ToolCall> calls;
  for (int i = 1; i <= 3; ++i)
    calls.push_back({"task", R"({"prompt":"job )" + std::to_string(i) + R"(","description":"part )" +
                                 std::to_string(i) + R"("})"});
  const auto results = runner.run_batch({"a", "b", "c"}, calls, {}, {}, "", "deepseek-chat");
  ASSERT_EQ(results.size(), 3u);
  const char* names[] = {"a", "b", "c"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(results[i].is_error) << results[i].text;
    EXPECT_TRUE(results[i].text.starts_with(std::string("subagent ") + names[i] + " (part " +
                                            std::to_string(i + 1) + ") keeps working in the "
                                            "background"))
        << results[i].text;
  }

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  while (crew->crew_threads.load() != 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ::unsetenv("DEEPSEEK_API_KEY");
  ASSERT_EQ(crew->crew_threads.load(), 0u) << "the crew thread never ended";
  const auto notes = core::take_crew_end_notes(*crew);
  ASSERT_TRUE(notes);
  const char* answers[] = {"first done", "second done", "third done"};
  for (int i = 0; i < 3; ++i) {
    const std::string note = std::string("<note from=\"vexmoor\">subagent ") + names[i] +
                             " (part " + std::to_string(i + 1) +
                             ") finished: <subagent_answer>\n" + answers[i] +
                             "\n</subagent_answer></note>";
    EXPECT_NE(notes->find(note), std::string::npos) << *notes;
  }
  std::lock_guard lock(heard_mu);
  EXPECT_EQ(finished, (std::vector<std::string>{"a: first done", "b: second done",
                                                "c: third done"}));
  EXPECT_TRUE(core::crew_background_names(*crew).empty());
  EXPECT_EQ(server.requests().size(), 3u);
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli
