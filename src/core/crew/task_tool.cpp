#include "core/crew/task_tool.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/providers/server_items.h"

namespace vx::core {

namespace {

constexpr std::string_view kTask = "task";

ToolCallResult no_tool(std::string_view name) {
  return {true, fmt::format("no tool `{}`", name)};
}

}  // namespace

TaskToolProvider::TaskToolProvider(std::string description, std::shared_ptr<SubagentRunner> runner,
                                   std::shared_ptr<CrewRegistry> crew)
    : description_(std::move(description)), runner_(std::move(runner)), crew_(std::move(crew)) {}

std::vector<ToolSpec> TaskToolProvider::tool_specs() const {
  return {ToolSpec{std::string(kTask), description_, std::string(kTaskSchema)}};
}

std::pair<std::string, std::string> TaskToolProvider::names_of_session() const {
  std::lock_guard lock(mu_);
  return {account_, model_};
}

void TaskToolProvider::broadcast(std::string_view account, std::string_view model) {
  std::lock_guard lock(mu_);
  account_ = std::string(account);
  model_ = std::string(model);
}

void TaskToolProvider::set_output_cap(uint64_t bytes) {
  runner_->set_output_cap(bytes);
}

ToolCallResult TaskToolProvider::call(std::string_view name, std::string_view arguments) {
  if (name != kTask) return no_tool(name);
  const auto [account, model] = names_of_session();
  auto request = runner_->compose(arguments, account, model);
  if (!request) return {true, std::move(request.error())};
  // A single call has nobody to show progress to or to ask.
  return {false, runner_->run_and_wait(
                     *request, [](const TurnEvent&) {}, false)};
}

std::vector<ToolCallResult> TaskToolProvider::call_batch(const std::vector<ToolCall>& calls,
                                                         const StopCheck& stop,
                                                         const ProgressSink& progress) {
  return call_batch_with_ids({}, calls, stop, progress);
}

std::vector<ToolCallResult> TaskToolProvider::call_batch_with_ids(
    const std::vector<std::string>& ids, const std::vector<ToolCall>& calls, const StopCheck& stop,
    const ProgressSink& progress) {
  if (calls.size() == 1 && calls[0].name == kTask &&
      json_string_member(calls[0].arguments, "subagent_type").value_or("general") == "general")
    return {ToolCallResult{true, std::string(kLoneGeneralTask)}};
  // The calls' ids name their subagents in the crew for the length of the batch: the
  // person's stops and letters find them by it.
  std::vector<std::string> names = ids;
  names.resize(calls.size());
  if (crew_) crew_begin_batch(*crew_, names);
  const StopCheck by_name = [&](size_t k) {
    if (stop && stop(k)) return true;
    return crew_ && k < names.size() && !names[k].empty() && is_subagent_stopped(*crew_, names[k]);
  };
  const auto [account, model] = names_of_session();
  std::vector<ToolCallResult> out = runner_->run_batch(names, calls, by_name, progress, account, model);
  if (crew_) crew_end_batch(*crew_);
  return out;
}

SubagentEnv::SubagentEnv(std::vector<Override> overrides,
                         std::shared_ptr<const platform::EnvLookup> base)
    : overrides_(std::move(overrides)), base_(std::move(base)) {}

std::optional<std::string> SubagentEnv::lookup(std::string_view name) const {
  for (auto it = overrides_.rbegin(); it != overrides_.rend(); ++it)
    if (it->first == name) return it->second;
  if (base_) return base_->lookup(name);
  return platform::process_env_var(name);
}

platform::EnvPairs SubagentEnv::snapshot() const {
  std::vector<platform::EnvPair> out;
  if (base_)
    if (platform::EnvPairs pairs = base_->snapshot())
      for (const platform::EnvPair& p : *pairs)
        if (auto v = lookup(p.first)) out.emplace_back(p.first, std::move(*v));
  for (const Override& o : overrides_) {
    const bool listed =
        std::any_of(out.begin(), out.end(), [&](const auto& p) { return p.first == o.first; });
    if (!listed)
      if (auto v = lookup(o.first)) out.emplace_back(o.first, std::move(*v));
  }
  return platform::make_env_pairs(std::move(out));
}

}  // namespace vx::core
