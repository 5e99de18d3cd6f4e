// The task tool's face: its spec, the refusal of a lone `general` task, the
// routing of calls and batches to the subagent machinery, and the
// environment of an in-process subagent.
#include "core/crew/task_tool.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/providers/server_items.h"

namespace vx::core {
namespace VX_UNITY_ID {

// Subagents that answer at once and remember what they were given.
struct FakeRunner final : SubagentRunner {
  std::vector<SubagentRequest> ran;
  std::vector<std::vector<std::string>> batches;  // the names of each batch
  std::vector<bool> stops;                        // the last batch's stop check, by call
  std::expected<SubagentRequest, std::string> compose(std::string_view arguments,
                                                      std::string_view account,
                                                      std::string_view model) override {
    auto prompt = json_string_member(arguments, "prompt");
    if (!prompt) return std::unexpected(std::string("the task has no prompt"));
    return SubagentRequest{json_string_member(arguments, "subagent_type").value_or("general"),
                           json_string_member(arguments, "description").value_or(""), *prompt,
                           std::string(account), std::string(model), {}};
  }
  std::string run_and_wait(const SubagentRequest& r, const TurnEventSink&, bool may_ask) override {
    EXPECT_FALSE(may_ask);
    ran.push_back(r);
    return "did " + r.prompt;
  }
  std::vector<ToolCallResult> run_batch(const std::vector<std::string>& labels,
                                        const std::vector<ToolCall>& calls,
                                        const StopCheck& stop, const ProgressSink&,
                                        std::string_view, std::string_view) override {
    batches.push_back(labels);
    stops.clear();
    for (size_t k = 0; k < calls.size(); ++k) stops.push_back(stop(k));
    std::vector<ToolCallResult> out;
    for (const ToolCall& c : calls) out.push_back({false, "ran " + c.arguments});
    return out;
  }
};

struct Task {
  std::shared_ptr<FakeRunner> runner = std::make_shared<FakeRunner>();
  std::shared_ptr<CrewRegistry> crew = std::make_shared<CrewRegistry>();
  TaskToolProvider tool{"start a subagent", runner, crew};
};

TEST(TaskToolTest, TheSpecIsTheToolsOwn) {
  Task t;
  const std::vector<ToolSpec> specs = t.tool.tool_specs();
  ASSERT_EQ(specs.size(), 1u);
  EXPECT_EQ(specs[0].name, "task");
  EXPECT_EQ(specs[0].description, "start a subagent");
  EXPECT_EQ(specs[0].input_schema.size(), 307u);
  EXPECT_EQ(kLoneGeneralTask.size(), 170u);
}

TEST(TaskToolTest, ALoneGeneralTaskIsRefusedAndEveryOtherBatchRuns) {
  struct Case {
    std::vector<std::string> arguments;
    bool refused;
  };
  const Case cases[] = {
      {{R"({"description":"d","prompt":"p"})"}, true},
      {{R"({"subagent_type":"general","description":"d","prompt":"p"})"}, true},
      {{R"({"subagent_type":7,"description":"d","prompt":"p"})"}, true},
      {{R"({"subagent_type":"explore","description":"d","prompt":"p"})"}, false},
      {{R"({"prompt":"a"})", R"({"prompt":"b"})"}, false},
      {{}, false},
  };
  for (const Case& c : cases) {
    Task t;
    std::vector<ToolCall> calls;
    for (const std::string& a : c.arguments) calls.push_back({"task", a});
    const std::vector<ToolCallResult> out =
        t.tool.call_batch_with_ids({"first"}, calls, nullptr, nullptr);
    if (c.refused) {
      ASSERT_EQ(out.size(), 1u);
      EXPECT_EQ(out[0].text, kLoneGeneralTask);
      EXPECT_TRUE(out[0].is_error);
      EXPECT_TRUE(t.runner->batches.empty());
      continue;
    }
    ASSERT_EQ(out.size(), calls.size());
    ASSERT_EQ(t.runner->batches.size(), 1u);
    // Names by call index: the calls' ids; a call without one has the empty name. The crew
    // holds them only while the batch runs.
    EXPECT_TRUE(t.crew->batch_names.empty());
    std::vector<std::string> labels;
    if (calls.size() >= 1) labels.push_back("first");
    if (calls.size() >= 2) labels.push_back("");
    EXPECT_EQ(t.runner->batches[0], labels);
  }
}

TEST(TaskToolTest, ASubagentThePersonStoppedIsStoppedByItsName) {
  Task t;
  mark_subagent_stopped(*t.crew, "toolu_b");
  const std::vector<ToolCall> calls = {{"task", R"({"prompt":"a"})"}, {"task", R"({"prompt":"b"})"}};
  (void)t.tool.call_batch_with_ids({"toolu_a", "toolu_b"}, calls, nullptr, nullptr);
  EXPECT_EQ(t.runner->stops, (std::vector<bool>{false, true}));
  // The batch's end forgets the stop: the name is not the next batch's business.
  EXPECT_FALSE(is_subagent_stopped(*t.crew, "toolu_b"));
}

TEST(TaskToolTest, ASingleCallRunsAndWaitsOrSaysWhy) {
  Task t;
  t.tool.broadcast("anthropic/work", "claude-x");
  ToolCallResult r = t.tool.call("task", R"({"description":"d","prompt":"look \"here\""})");
  EXPECT_EQ(r, (ToolCallResult{false, "did look \"here\""}));
  ASSERT_EQ(t.runner->ran.size(), 1u);
  EXPECT_EQ(t.runner->ran[0].account, "anthropic/work");

  r = t.tool.call("task", R"({"description":"d"})");
  EXPECT_EQ(r, (ToolCallResult{true, "the task has no prompt"}));
  EXPECT_EQ(t.runner->ran.size(), 1u);
  EXPECT_EQ(t.tool.call("read", "{}"), (ToolCallResult{true, "no tool `read`"}));
}

TEST(TaskToolTest, ASubagentsOverridesHideAndReplaceVariables) {
  auto base = std::make_shared<platform::PairListEnv>(
      std::vector<platform::EnvPair>{{"SEEN", "from the run"}, {"HIDDEN", "secret"}});
  SubagentEnv env({{"SET", "one"}, {"SET", "two"}, {"HIDDEN", std::nullopt}}, base);
  EXPECT_EQ(env.lookup("SET"), "two");
  EXPECT_EQ(env.lookup("HIDDEN"), std::nullopt);
  EXPECT_EQ(env.lookup("SEEN"), "from the run");
  EXPECT_EQ(*env.snapshot(),
            (std::vector<platform::EnvPair>{{"SEEN", "from the run"}, {"SET", "two"}}));
}

}  // namespace
}  // namespace vx::core
