// The `task` tool's face towards the model and the tool set: its spec, the
// refusal of a lone `general` task, and the routing of single calls and
// batches to the subagent machinery, which starts the subagents, runs them in
// lanes and words their results. Also the environment an in-process subagent
// reads its variables through.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/crew/crew.h"
#include "core/toolset/types.h"
#include "core/turn/event.h"
#include "platform/env.h"

namespace vx::core {

// What one `task` call asks for.
struct SubagentRequest {
  std::string subagent_type;
  std::string description;
  std::string prompt;
  // The texts kept from the tool set's notice broadcast: the session's
  // account (empty when none) and model.
  std::string account;
  std::string model;
  // A workflow step's own `model:` (or the one picked on its sheet): it wins
  // over the model the subagent type names. Empty for a `task` call.
  std::string own_model;
};

// The subagent machinery as the task tool reaches it; it lives in a higher
// layer. Called from the turn's tool thread.
class SubagentRunner {
 public:
  virtual ~SubagentRunner() = default;
  // The request of one call's arguments, or the error text for the model
  // (for instance when `prompt` is missing).
  [[nodiscard]] virtual std::expected<SubagentRequest, std::string> compose(
      std::string_view arguments, std::string_view account, std::string_view model) = 0;
  // Runs the subagent to its end and answers its output. Its events go to
  // the sink; its permission questions to the asker's answer.
  virtual std::string run_and_wait(const SubagentRequest& request, const TurnEventSink& sink,
                                   bool may_ask_person) = 0;
  // One output per call, in the order of the calls; `names` are the crew's names of the
  // calls, `stop` says by position whether a subagent must stop.
  virtual std::vector<ToolCallResult> run_batch(const std::vector<std::string>& names,
                                                const std::vector<ToolCall>& calls,
                                                const StopCheck& stop, const ProgressSink& progress,
                                                std::string_view account,
                                                std::string_view model) = 0;
  // The session's tool output cap, which the results it answers are held to.
  virtual void set_output_cap(uint64_t) {}
};

inline constexpr std::string_view kTaskSchema =
    "{\"type\":\"object\",\"properties\":{\"subagent_type\":{\"type\":\"string\"},"
    "\"description\":{\"type\":\"string\",\"description\":\"The task in 3-5 words: this is what "
    "the human sees.\"},\"prompt\":{\"type\":\"string\",\"description\":\"The task in full: the "
    "subagent does not see the conversation.\"}},\"required\":[\"description\",\"prompt\"]}";

inline constexpr std::string_view kLoneGeneralTask =
    "not run: a single `general` task is slower than doing it yourself \xE2\x80\x94 you hold the "
    "context. Do it in this turn, or send two or more independent `task` calls in one batch.";

// One per session. Thread-safe for the broadcast against calls.
class TaskToolProvider final : public ToolProvider {
 public:
  TaskToolProvider(std::string description, std::shared_ptr<SubagentRunner> runner,
                   std::shared_ptr<CrewRegistry> crew);
  std::vector<ToolSpec> tool_specs() const override;
  ToolCallResult call(std::string_view name, std::string_view arguments) override;
  std::vector<ToolCallResult> call_batch(const std::vector<ToolCall>& calls, const StopCheck& stop,
                                         const ProgressSink& progress) override;
  std::vector<ToolCallResult> call_batch_with_ids(const std::vector<std::string>& labels,
                                                  const std::vector<ToolCall>& calls,
                                                  const StopCheck& stop,
                                                  const ProgressSink& progress) override;
  void broadcast(std::string_view account, std::string_view model) override;
  void set_output_cap(uint64_t bytes) override;

 private:
  std::pair<std::string, std::string> names_of_session() const;
  std::string description_;
  std::shared_ptr<SubagentRunner> runner_;
  std::shared_ptr<CrewRegistry> crew_;
  mutable std::mutex mu_;
  std::string account_;  // guarded by mu_
  std::string model_;    // guarded by mu_
};

// The environment of a subagent that runs inside the process: overrides, the
// later of two for one name winning (no value: unset), over a base lookup.
class SubagentEnv final : public platform::EnvLookup {
 public:
  using Override = std::pair<std::string, std::optional<std::string>>;
  SubagentEnv(std::vector<Override> overrides, std::shared_ptr<const platform::EnvLookup> base);
  std::optional<std::string> lookup(std::string_view name) const override;
  platform::EnvPairs snapshot() const override;
  bool stdin_is_terminal() const override { return false; }

 private:
  std::vector<Override> overrides_;
  std::shared_ptr<const platform::EnvLookup> base_;  // none: the process environment
};

}  // namespace vx::core
