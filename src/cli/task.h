// The subagent machinery behind the `task` tool: each call's subagent is the program run
// again as a child process (print mode with JSON lines), up to the crew's number of lanes at
// once; their events pass on to the parent's sink, their answers come back in call order.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/run/session_setup.h"
#include "cli/task_command.h"
#include "core/subagent_types.h"
#include "core/task_tool.h"

namespace vx::cli {

class ProcessSubagentRunner final : public core::SubagentRunner {
 public:
  // What the runner reads of the parent session at each start, as it stands then.
  struct Parent {
    std::function<bool()> stopped;  // the parent's turn was cancelled
    std::function<std::optional<ai::EffortLevel>()> effort;
    // The parent's model choice `MODEL@ACCOUNT`, for a call when the tool set's notice named
    // no model.
    std::function<std::string()> model;
  };
  ProcessSubagentRunner(SubagentLaunch launch, std::vector<core::AgentType> types,
                        std::shared_ptr<core::CrewRegistry> crew, Parent parent);

  std::expected<core::SubagentRequest, std::string> compose(std::string_view arguments,
                                                            std::string_view account,
                                                            std::string_view model) override;
  std::string run_and_wait(const core::SubagentRequest& request, const core::TurnEventSink& sink,
                           bool may_ask_person) override;
  std::vector<core::ToolCallResult> run_batch(const std::vector<std::string>& labels,
                                              const std::vector<core::ToolCall>& calls,
                                              const core::ProgressSink& progress,
                                              std::string_view account,
                                              std::string_view model) override;

  // The command one composed request starts.
  [[nodiscard]] SubagentCommand command_for(const core::SubagentRequest& request) const;

 private:
  struct Call;  // one call's command, its run and, once known, its result
  std::vector<core::ToolCallResult> drive(std::vector<Call>& list,
                                          const core::ProgressSink& progress);
  SubagentLaunch launch_;
  std::vector<core::AgentType> types_;
  std::shared_ptr<core::CrewRegistry> crew_;
  Parent parent_;
};

// What the front ends hand to assemble_session so that `task` is offered.
[[nodiscard]] TaskToolFactory subagent_task_tool();

// A prompt longer than this goes on the child's standard input.
inline constexpr size_t kCommandLinePromptMax = 16384;

}  // namespace vx::cli
