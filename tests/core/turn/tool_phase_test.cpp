// A single provider call on the turn's thread: the code index hears of it
// before the provider runs.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/agent_session.h"
#include "core/turn/step_calls.h"
#include "core/toolset/types.h"

namespace vx::core {
namespace VX_UNITY_ID {

// Remembers, in order, the built-in calls and the stale marks it was given.
class MarkingTools final : public BuiltinTools {
 public:
  std::shared_ptr<std::vector<std::string>> trace = std::make_shared<std::vector<std::string>>();
  ToolOutput dispatch(std::string_view name, std::string_view, const ai::ToolCallArgs&) override {
    trace->push_back("tool " + std::string(name));
    return ToolOutput::ok("ok");
  }
  void mark_index_stale() override { trace->push_back("stale"); }
};

class OneToolProvider final : public ToolProvider {
 public:
  std::shared_ptr<std::vector<std::string>> trace;
  std::vector<ToolSpec> tool_specs() const override { return {{"mcp_x", "", "{}"}}; }
  ToolCallResult call(std::string_view name, std::string_view) override {
    trace->push_back("provider " + std::string(name));
    return {false, "done"};
  }
  std::vector<ToolCallResult> call_batch(const std::vector<ToolCall>&, const StopCheck&,
                                         const ProgressSink&) override {
    return {};
  }
  std::vector<ToolCallResult> call_batch_with_ids(const std::vector<std::string>&,
                                                  const std::vector<ToolCall>&, const StopCheck&,
                                                  const ProgressSink&) override {
    return {};
  }
  void broadcast(std::string_view, std::string_view) override {}
  void set_output_cap(uint64_t) override {}
};

TEST(SessionToolTest, AProviderCallMarksTheCodeIndexStaleBeforeItRuns) {
  auto tools = std::make_shared<MarkingTools>();
  auto provider = std::make_shared<OneToolProvider>();
  provider->trace = tools->trace;
  AgentSession s;
  s.services.tools = tools;
  s.services.tool_providers = provider;
  StepList list;
  list.items.push_back(ai::ContentItem::make_tool_use("c1", "read", "{}"));
  list.items.push_back(ai::ContentItem::make_tool_use("c2", "mcp_x", "{}"));
  list.read_only.assign(2, false);
  for (size_t i = 0; i < list.items.size(); ++i)
    run_session_tool(s, list, i, [](const TurnEvent&) {});
  EXPECT_EQ(*tools->trace, (std::vector<std::string>{"tool read", "stale", "provider mcp_x"}));
  EXPECT_EQ(list.items[1].text, "done");
}

}  // namespace
}  // namespace vx::core
