// The workflow run record: bodies taken by length read back exactly, every fault of the file
// makes it unreadable, and a run saves it as it goes and walks on from it.
#include "core/workflow/record.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "core/workflow/check.h"
#include "core/workflow/run.h"
#include "support/temp_home.h"

namespace vx::core::workflow {
namespace VX_UNITY_ID {

WorkflowPlan two_steps() {
  auto plan = check_workflow_plan(
      "---\nname: demo\n---\n## a\ndo a\n\n## gate\nkind: check\n"
      "after: a\ncommand: true\n",
      "demo");
  EXPECT_TRUE(plan) << plan.error().message;
  return plan.value_or(WorkflowPlan{});
}

std::string record_bytes(std::string_view answer, std::string_view task = "the task") {
  return write_run_record(two_steps(), {{StepState::Done, std::string(answer), {}}, {}}, task,
                          {0, 2});
}

TEST(WorkflowRecord, AnswersComeBackExactlyAndRoundsAsWritten) {
  for (std::string answer :
       {std::string("two\n\nparagraphs\n"), std::string("step gate 0 done 4\nlooks like a header"),
        std::string("caf\xC3\xA9 \xE2\x80\x94 ok"), std::string()}) {
    const std::string bytes = record_bytes(answer);
    ASSERT_TRUE(bytes.starts_with("vexmoor-workflow-run 1\ntask 8\nthe task\nflow "));
    auto record = parse_run_record(bytes);
    ASSERT_TRUE(record) << bytes;
    EXPECT_EQ(record->task, "the task");
    EXPECT_EQ(record->plan, two_steps());
    ASSERT_EQ(record->states.size(), 2u);
    EXPECT_EQ(record->states[0].state, StepState::Done);
    EXPECT_EQ(record->states[0].text, answer);
    EXPECT_EQ(record->states[1].state, StepState::Waiting);
    EXPECT_EQ(record->rounds, (std::vector<uint32_t>{0, 2}));
  }
  // The round: a letter reads 0, "+7" reads 7.
  std::string bytes = record_bytes("x");
  const size_t at = bytes.find("step gate 2 waiting");
  ASSERT_NE(at, std::string::npos);
  bytes.replace(at + 10, 1, "+7");
  EXPECT_EQ(parse_run_record(bytes)->rounds[1], 7u);
  bytes.replace(at + 10, 2, "q");
  EXPECT_EQ(parse_run_record(bytes)->rounds[1], 0u);
}

TEST(WorkflowRecord, EveryFaultOfTheFileGivesNothing) {
  const std::string good = record_bytes("caf\xC3\xA9");
  auto edit = [&](std::string_view from, std::string_view to) {
    std::string b = good;
    const size_t at = b.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) b.replace(at, from.size(), to);
    return b;
  };
  std::string crlf;
  for (char c : good) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  std::string missing_step = good.substr(0, good.find("step gate"));
  const std::pair<const char*, std::string> cases[] = {
      {"only the first line", "vexmoor-workflow-run 1\n"},
      {"another version", edit("run 1\n", "run 2\n")},
      {"CRLF line ends", crlf},
      {"a length cutting a character",
       edit("step a 0 done 5\ncaf\xC3\xA9\n", "step a 0 done 4\ncaf\xC3\n")},
      {"a length past the end", edit("step gate 2 waiting 0", "step gate 2 waiting 9")},
      {"a length with a sign", edit("task 8", "task -8")},
      {"a missing step", missing_step},
      {"steps out of order", edit("step a 0", "step gate 0")},
      {"an unknown state", edit("waiting", "paused")},
      {"an unknown block", good + "note 0\n\n"},
      {"a bad flow", edit("after: a", "after: zz")},
  };
  for (const auto& [what, bytes] : cases) EXPECT_FALSE(parse_run_record(bytes)) << what;
}

// Steps answered by a list of outcomes; the runs are the record's clients.
struct ScriptRunner final : StepRunner {
  std::mutex mu;
  std::vector<std::string> agents;
  bool gate_passes = false;
  StepOutcome run_agent(const StepLaunch& launch) override {
    std::lock_guard lock(mu);
    agents.push_back(launch.id);
    return {true, launch.id + " answer", 0};
  }
  StepOutcome run_check(const StepLaunch&) override {
    return {gate_passes, gate_passes ? "passed" : "it failed", 0};
  }
};

TEST(WorkflowRecord, AFailedRunKeepsItsRecordPrivateAndWalkingOnRunsOnlyWhatIsLeft) {
  test::TempDir dir;
  // A run started before the session's first record: its log's directory is not made yet.
  const std::filesystem::path journal = dir.path() / "sessions" / "123.jsonl";
  const std::filesystem::path path = run_record_path(journal, "wf1");
  EXPECT_EQ(path.filename(), "123.wf1.workflow");
  ScriptRunner first;
  RunSettings settings;
  settings.task = "the task";
  settings.record_path = path;
  EXPECT_EQ(run_workflow(two_steps(), settings, first).word, "failed");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(path.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A second run's record beside it is its own.
  settings.record_path = run_record_path(journal, "wf2");
  (void)run_workflow(two_steps(), settings, first);
  auto saved = newest_unfinished_run(journal);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->record.task, "the task");
  EXPECT_EQ(saved->record.states[0].text, "a answer");
  EXPECT_EQ(saved->record.states[1].state, StepState::Failed);

  ScriptRunner again;
  again.gate_passes = true;
  RunSettings walk;
  walk.task = saved->record.task;
  walk.record_path = saved->path;
  walk.resume = saved->record;
  const RunOutcome outcome = run_workflow(saved->record.plan, walk, again);
  EXPECT_EQ(outcome.word, "done");
  EXPECT_TRUE(again.agents.empty());                   // `a` was done: not run again
  EXPECT_FALSE(std::filesystem::exists(saved->path));  // all done: no record left
  EXPECT_TRUE(std::filesystem::exists(path) !=
              std::filesystem::exists(run_record_path(journal, "wf2")));
}

}  // namespace VX_UNITY_ID
}  // namespace vx::core::workflow
