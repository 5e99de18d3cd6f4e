// The subagent machinery behind the `task` tool: each call's subagent is the program run
// again as a child process (print mode with JSON lines), up to the crew's number of lanes at
// once; their events pass on to the parent's sink, their answers come back in call order.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/task/command.h"
#include "cli/task/launch.h"
#include "core/crew/subagent_types.h"
#include "core/crew/task_tool.h"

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
  std::vector<core::ToolCallResult> run_batch(const std::vector<std::string>& names,
                                              const std::vector<core::ToolCall>& calls,
                                              const core::StopCheck& stop,
                                              const core::ProgressSink& progress,
                                              std::string_view account,
                                              std::string_view model) override;
  void set_output_cap(uint64_t bytes) override;

  // The command one composed request starts.
  [[nodiscard]] SubagentCommand command_for(const core::SubagentRequest& request) const;

  // The command of an advisor question: the `advisor` type, with `model` in place of its own
  // choice when it is not empty, the prompt on standard input. None when there is no such type.
  [[nodiscard]] std::optional<SubagentCommand> advisor_command(std::string_view model,
                                                               std::string prompt) const;
  // Runs one command to its end for a caller that waits: no asker (its permission questions
  // are refused at once), `stop` asked at every pass, an hour at most. A stopped run ends with
  // the error "cancelled".
  [[nodiscard]] core::ToolCallResult run_subagent_and_wait(SubagentCommand command,
                                                           std::function<bool()> stop,
                                                           const core::TurnEventSink& sink);

 private:
  struct Call;  // one call's command, its run and, once known, its result
  std::vector<core::ToolCallResult> drive(std::vector<Call>& list, const core::StopCheck& stop,
                                          const core::ProgressSink& progress);
  // The person let the batch go: finished calls keep their results, the others get background
  // notes and go on in a vexmoor-crew thread. `channel` is the batch's event channel.
  void let_go(std::vector<Call>& list, const std::shared_ptr<void>& channel);
  // What a subagent started now inherits.
  [[nodiscard]] SubagentLaunch launch_now() const;
  SubagentLaunch launch_;
  std::vector<core::AgentType> types_;
  std::shared_ptr<core::CrewRegistry> crew_;
  Parent parent_;
  // The session's tool output cap; the same default as a shell run's until the session says.
  std::atomic<uint64_t> output_cap_{32768};
};

// What the runner reads of a session that outlives it.
[[nodiscard]] ProcessSubagentRunner::Parent parent_of_session(const core::AgentSession& session);

// What the front ends hand to assemble_session so that `task` is offered.
[[nodiscard]] TaskToolFactory subagent_task_tool();

// A prompt longer than this goes on the child's standard input.
inline constexpr size_t kCommandLinePromptMax = 16384;

// What a subagent stopped before its end answers.
inline constexpr std::string_view kSubagentCancelled = "cancelled";

}  // namespace vx::cli
