#include "core/toolset/table.h"

#include <gtest/gtest.h>

#include "core/toolset/set.h"

namespace vx::core {
namespace VX_UNITY_ID {

std::vector<std::string> names(const std::vector<ToolSpec>& l) {
  std::vector<std::string> out;
  for (const auto& s : l) out.push_back(s.name);
  return out;
}

TEST(ToolTable, StepsAddOnceAndInOrder) {
  std::vector<ToolSpec> list;
  add_base_tools(list);
  add_base_tools(list);
  add_memory_tools(list, false);
  add_schedule_tools(list, false);
  add_schedule_tools(list, true);
  EXPECT_EQ(names(list), (std::vector<std::string>{"read", "write", "edit", "grep", "find", "bash",
                                                   "todo", "memory_search", "remind", "cron_create",
                                                   "cron_list", "cron_delete"}));
  EXPECT_EQ(builtin_tool_spec("cron_list")->input_schema, R"({"type":"object","properties":{}})");
  EXPECT_TRUE(builtin_tool_spec("list_agents"));
  EXPECT_FALSE(builtin_tool_spec("Read"));
  EXPECT_TRUE(books_offered(false, {"web-x"}, false));
  EXPECT_FALSE(books_offered(false, {"webx"}, false));
  EXPECT_TRUE(books_offered(false, {"webx"}, true));
  std::string sys = "ab\xC3\xA9";
  insert_index_section(sys, 3, "[i]");
  EXPECT_EQ(sys, "ab\xC3\xA9[i]");
}

// A provider that records the groups it is handed.
class Recorder : public ToolProvider {
 public:
  Recorder(std::string prefix, std::vector<std::string>* log)
      : prefix_(std::move(prefix)), log_(log) {}
  std::vector<ToolSpec> tool_specs() const override {
    return {{prefix_ + "1", "", "{}"}, {prefix_ + "2", "", "{}"}};
  }
  ToolCallResult call(std::string_view name, std::string_view) override {
    return {false, std::string(name)};
  }
  std::vector<ToolCallResult> call_batch(const std::vector<ToolCall>& calls, const StopCheck& stop,
                                         const ProgressSink&) override {
    std::string group = prefix_ + ":";
    std::vector<ToolCallResult> out;
    for (size_t i = 0; i < calls.size(); ++i) {
      group += calls[i].name + (stop(i) ? "!" : "") + ",";
      out.push_back({false, calls[i].name});
    }
    log_->push_back(group);
    return out;
  }
  std::vector<ToolCallResult> call_batch_with_ids(const std::vector<std::string>& ids,
                                                  const std::vector<ToolCall>& calls,
                                                  const StopCheck& stop,
                                                  const ProgressSink& p) override {
    log_->push_back("ids:" + ids.front());
    return call_batch(calls, stop, p);
  }
  void broadcast(std::string_view, std::string_view) override {}
  void set_output_cap(uint64_t) override {}

 private:
  std::string prefix_;
  std::vector<std::string>* log_;
};

TEST(ToolSet, BatchesGoProviderByProviderInCallOrder) {
  std::vector<std::string> log;
  ToolSet set;
  set.add_provider(std::make_shared<Recorder>("a", &log));
  set.add_provider(std::make_shared<Recorder>("b", &log));
  std::vector<ToolCall> calls = {{"a1", ""}, {"a2", ""}, {"b1", ""}, {"zz", ""}, {"a1", ""}};
  // The stop check sees indices of the whole batch.
  auto results = set.call_batch(
      calls, [](size_t i) { return i == 2; }, nullptr);
  EXPECT_EQ(log, (std::vector<std::string>{"a:a1,a2,", "b:b1!,", "a:a1,"}));
  ASSERT_EQ(results.size(), 5u);
  EXPECT_EQ(results[3], (ToolCallResult{true, "no tool `zz`"}));
  log.clear();
  set.call_batch_with_ids(
      {"i1", "i2"}, {{"a1", ""}, {"b2", ""}}, [](size_t) { return false; }, nullptr);
  EXPECT_EQ(log, (std::vector<std::string>{"ids:i1", "a:a1,", "ids:i2", "b:b2,"}));
  EXPECT_EQ(ToolSet().call("a1", "{}"), (ToolCallResult{true, "no tool `a1`"}));
}

}  // namespace
}  // namespace vx::core
