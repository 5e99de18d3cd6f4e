// The run side of the `workflow` tool: the file read and checked, the steps carried out by
// the engine's run loop, agent steps started exactly as `task` starts its subagents.
#include "cli/workflow_run.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/server_items.h"
#include "core/workflow/check.h"
#include "core/workflow/check_permit.h"
#include "core/workflow/record.h"
#include "core/workflow/run.h"
#include "json/json.h"
#include "platform/unicode_space.h"
#include "platform/utf8.h"
#include "tools/bash.h"
#include "tools/goal_check.h"

namespace vx::cli {
namespace {

namespace wf = core::workflow;

constexpr uint64_t kCheckOutputCap = 1048576;
constexpr auto kCheckTimeLimit = std::chrono::minutes(30);

bool plain_name(std::string_view name) {
  if (name.empty() || name.front() == '.') return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '-' || c == '_' || c == '.';
  });
}

// The part of a long check output worth a model's reading: the lines that name errors and
// the tail.
std::string check_digest(std::string_view output) {
  if (output.size() <= 4096) return platform::utf8_lossy(output);
  size_t cut = output.size() - 3072;
  while (cut < output.size() && (static_cast<unsigned char>(output[cut]) & 0xC0) == 0x80) ++cut;
  const std::string_view tail = platform::trim_unicode_space_end(output.substr(cut));
  std::string lines;
  for (std::string_view line : wf::workflow_lines(output.substr(0, cut))) {
    const bool wanted = line.find("error") != std::string_view::npos ||
                        line.find("FAILED") != std::string_view::npos ||
                        line.find("panicked") != std::string_view::npos ||
                        line.find("ERROR") != std::string_view::npos;
    if (!wanted) continue;
    if (lines.size() + line.size() + 1 >= 1024) break;
    lines += line;
    lines += '\n';
  }
  if (!lines.empty()) return platform::utf8_lossy(lines + "\xE2\x80\xA6\n" + std::string(tail));
  size_t from = output.size() - 4096;
  while (from < output.size() && (static_cast<unsigned char>(output[from]) & 0xC0) == 0x80) ++from;
  return platform::utf8_lossy(output.substr(from));
}

// The call's `walk_on` member, false when absent or not a boolean.
bool walk_on_asked(std::string_view arguments) {
  json::JsonCursor c(arguments);
  if (!json::json_begin_object(c)) return false;
  for (;;) {
    auto key = json::json_next_key(c);
    if (!key || !*key) return false;
    if (json::json_string_equals(**key, "walk_on")) {
      auto value = json::json_read_bool(c);
      return value && *value;
    }
    if (!json::json_skip_value(c)) return false;
  }
}

class ProcessStepRunner final : public wf::StepRunner {
 public:
  ProcessStepRunner(ProcessSubagentRunner& runner, std::string project_root,
                    std::function<bool()> stopped, wf::CheckPermitSetup permit)
      : runner_(runner),
        root_(std::move(project_root)),
        stopped_(std::move(stopped)),
        permit_(std::move(permit)) {}

  wf::StepOutcome run_agent(const wf::StepLaunch& launch) override {
    core::SubagentRequest request;
    request.subagent_type = launch.agent.empty() ? "general" : launch.agent;
    request.description = launch.title;
    request.prompt = launch.prompt;
    // No model of its own: the subagent takes the session's, as a `task` subagent does.
    request.model = launch.own_model.value_or("");
    const auto deadline = launch.deadline;
    const auto stop = [this, deadline] {
      return (stopped_ && stopped_()) ||
             (deadline && std::chrono::steady_clock::now() >= *deadline);
    };
    SubagentCommand command = runner_.command_for(request);
    for (const auto& [k, v] : launch.env) command.env.emplace_back(k, v);
    const core::ToolCallResult r =
        runner_.run_subagent_and_wait(std::move(command), stop, [](const core::TurnEvent&) {});
    return {!r.is_error, r.text, 0};
  }

  wf::StepOutcome run_check(const wf::StepLaunch& launch) override {
    if (auto refusal = wf::check_command_refusal(permit_, launch.command))
      return {false, std::move(*refusal), 0};
    const auto limit = launch.deadline
                           ? std::max(std::chrono::steady_clock::duration::zero(),
                                      *launch.deadline - std::chrono::steady_clock::now())
                           : std::chrono::steady_clock::duration(kCheckTimeLimit);
    tools::RunLimits limits;
    limits.deadline = std::chrono::duration_cast<std::chrono::nanoseconds>(limit);
    limits.output_cap = kCheckOutputCap;
    tools::EnvPairs extra(launch.env.begin(), launch.env.end());
    // While the command says it stands in line for a build slot, that time is its queue's,
    // not its own, and does not count toward its limit.
    std::optional<tools::SlotWatch> watch;
    for (const auto& [k, v] : launch.env)
      if (k == "VEXMOOR_STEP_STATUS") {
        watch.emplace();
        watch->path = v;
      }
    const tools::PauseProbe pause = [&watch] {
      return watch && tools::poll_build_slot(*watch, std::chrono::steady_clock::now());
    };
    auto run = tools::run_shell_command(launch.command, root_, limits,
                                        [this] { return stopped_ && stopped_(); }, extra, pause);
    std::chrono::nanoseconds queued{0};
    if (watch) {
      queued = watch->queued;
      const auto now = std::chrono::steady_clock::now();
      if (watch->waiting_since && now > *watch->waiting_since) queued += now - *watch->waiting_since;
    }
    const auto queued_ms =
        static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(queued).count());
    if (!run) return {false, fmt::format("could not run `{}`: {}", launch.command, run.error()), 0};
    std::string output = run->out;
    if (!run->err.empty()) {
      if (!output.empty() && !output.ends_with('\n')) output += '\n';
      output += run->err;
    }
    const std::string digest = check_digest(output);
    if (run->cancelled) return {false, fmt::format("`{}`: cancelled", launch.command), queued_ms};
    if (run->timed_out) {
      const uint64_t in_line = queued_ms / 1000;
      const std::string note =
          in_line >= 1 ? fmt::format(" ({}s in line for a build slot, not counted)", in_line)
                       : std::string();
      return {false,
              fmt::format("`{}`: timed out after {}s of running{}\n{}", launch.command,
                          std::chrono::duration_cast<std::chrono::seconds>(limit).count(), note,
                          digest),
              queued_ms};
    }
    if (!run->exited_normally)
      return {false, fmt::format("`{}`: killed by a signal\n{}", launch.command, digest),
              queued_ms};
    if (run->exit_code != 0)
      return {false, fmt::format("`{}`: exit code {}\n{}", launch.command, run->exit_code, digest),
              queued_ms};
    return {true, digest, queued_ms};
  }

 private:
  ProcessSubagentRunner& runner_;
  std::string root_;
  std::function<bool()> stopped_;
  wf::CheckPermitSetup permit_;
};

}  // namespace

WorkflowToolProvider::WorkflowToolProvider(Setup setup) : setup_(std::move(setup)) {}

std::vector<core::ToolSpec> WorkflowToolProvider::tool_specs() const {
  return {{"workflow",
           "Run one of the project's saved workflows (.vexmoor/workflows/NAME.md) to its end: "
           "its steps run as subagents and shell checks, in parallel where their `after` allows, "
           "with no model request between them. Answers with the run's summary and result.",
           std::string(kWorkflowSchema)}};
}

core::ToolCallResult WorkflowToolProvider::call(std::string_view name,
                                                std::string_view arguments) {
  if (name != "workflow") return {true, fmt::format("no tool `{}`", name)};
  const std::string wanted = core::json_string_member(arguments, "name").value_or("");
  const std::string task = core::json_string_member(arguments, "task").value_or("");
  if (!plain_name(wanted))
    return {true, fmt::format("`{}` is no workflow name: letters, digits, -, _ and .", wanted)};
  const std::string journal = setup_.journal ? *setup_.journal : std::string();
  wf::RunSettings settings;
  std::optional<wf::WorkflowPlan> plan;
  if (walk_on_asked(arguments)) {
    if (journal.empty()) return {true, "this session keeps no workflow to walk on"};
    auto saved = wf::newest_unfinished_run(journal);
    if (!saved || saved->record.plan.name != wanted)
      return {true, fmt::format("workflow: nothing unfinished of `{}` to walk on in this session",
                                wanted)};
    plan = std::move(saved->record.plan);
    settings.task = std::move(saved->record.task);
    settings.record_path = std::move(saved->path);
    settings.resume = std::move(saved->record);
  } else {
    const std::filesystem::path rel =
        std::filesystem::path(".vexmoor") / "workflows" / (wanted + ".md");
    const std::filesystem::path path = std::filesystem::path(setup_.project_root) / rel;
    std::ifstream in(path, std::ios::binary);
    if (!in) return {true, fmt::format("no workflow `{}`: {} cannot be read", wanted, rel.string())};
    std::ostringstream text;
    text << in.rdbuf();
    auto checked = wf::check_workflow_plan(text.str(), wanted);
    if (!checked)
      return {true, fmt::format("{}: {}", rel.string(), wf::workflow_error_text(checked.error()))};
    plan = std::move(*checked);
    settings.task = task;
  }

  std::string model;
  {
    std::lock_guard lock(mu_);
    model = model_;
    // A continued session starts counting again: pass the labels its earlier runs keep
    // records under.
    do {
      settings.label = fmt::format("wf{}", ++runs_);
    } while (!journal.empty() && std::filesystem::exists(wf::run_record_path(journal, settings.label)));
  }
  if (!settings.record_path && !journal.empty())
    settings.record_path = wf::run_record_path(journal, settings.label);
  settings.default_model = model.empty() && setup_.parent.model ? setup_.parent.model() : model;
  if (setup_.parent.effort)
    settings.default_effort = setup_.parent.effort().value_or(ai::EffortLevel::None);
  settings.lane_budget = setup_.lane_budget;
  settings.stopped = setup_.parent.stopped;
  settings.crew = setup_.crew;
  wf::CheckPermitSetup permit{setup_.mode, setup_.project_root, setup_.config_dir, setup_.asker,
                              settings.default_model, setup_.parent.stopped};
  ProcessStepRunner steps(*setup_.runner, setup_.project_root, setup_.parent.stopped,
                          std::move(permit));
  const wf::RunOutcome outcome = wf::run_workflow(*plan, settings, steps);
  std::string answer = outcome.summary;
  if (outcome.report) answer += "\n\n" + *outcome.report;
  return {outcome.word != "done", std::move(answer)};
}

std::vector<core::ToolCallResult> WorkflowToolProvider::call_batch(
    const std::vector<core::ToolCall>& calls, const core::StopCheck& stop,
    const core::ProgressSink& progress) {
  return call_batch_with_ids({}, calls, stop, progress);
}

std::vector<core::ToolCallResult> WorkflowToolProvider::call_batch_with_ids(
    const std::vector<std::string>&, const std::vector<core::ToolCall>& calls,
    const core::StopCheck& stop, const core::ProgressSink&) {
  std::vector<core::ToolCallResult> out;
  for (size_t i = 0; i < calls.size(); ++i) {
    if (stop && stop(i)) {
      out.push_back({true, std::string(core::kStoppedByPerson)});
      continue;
    }
    out.push_back(call(calls[i].name, calls[i].arguments));
  }
  return out;
}

// Agent steps take the session's model; the account goes with the model choice their
// children make, so only the model is kept.
void WorkflowToolProvider::broadcast(std::string_view, std::string_view model) {
  std::lock_guard lock(mu_);
  model_ = model;
}

std::shared_ptr<core::ToolProvider> make_workflow_tool(const SubagentLaunch& launch,
                                                       const std::vector<core::AgentType>& types,
                                                       std::shared_ptr<core::CrewRegistry> crew,
                                                       const core::AgentSession& session,
                                                       uint64_t lane_budget,
                                                       std::shared_ptr<const std::string> journal) {
  WorkflowToolProvider::Setup setup;
  setup.parent = parent_of_session(session);
  setup.runner = std::make_shared<ProcessSubagentRunner>(launch, types, crew, setup.parent);
  setup.crew = std::move(crew);
  setup.project_root = launch.project_root;
  setup.lane_budget = lane_budget;
  setup.journal = std::move(journal);
  setup.mode = launch.mode;
  setup.asker = launch.asker_slot;
  if (session.services.permit) setup.config_dir = session.services.permit->config_dir;
  return std::make_shared<WorkflowToolProvider>(std::move(setup));
}

}  // namespace vx::cli
