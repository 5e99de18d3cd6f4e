// One ready run for every front end: the settings, the resolved account and model, the
// permission state, the built-in tools and the system prompt, assembled into an
// AgentSession in one fixed order. Starts no thread and opens no connection: the front end
// opens the model backend from `account` (open_run_backend).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ai/effort.h"
#include "cli/accounts/credentials.h"
#include "cli/options.h"
#include "cli/run/resolve.h"
#include "cli/task/launch.h"
#include "core/agent_session.h"
#include "core/crew/subagent_types.h"
#include "core/settings/record.h"
#include "core/turn/compaction.h"

namespace vx::tools {
struct ToolContext;
class ReadRegistry;
namespace books {
class BooksStore;
}
}  // namespace vx::tools
namespace vx::core {
class ToolProvider;
struct CrewRegistry;
class ToolSet;
namespace schedule {
struct ScheduleHandle;
struct ScheduleLimits;
}  // namespace schedule
namespace permit {
class ModeCell;
class AskerSlot;
}  // namespace permit
namespace memory {
struct MemoryHub;
}
}  // namespace vx::core

namespace vx::mcp {
struct McpStatusList;
}

namespace vx::cli {

class WorkflowToolProvider;

// What the interface's `/mcp` gets of the session's MCP servers.
struct McpHandles {
  std::shared_ptr<mcp::McpStatusList> status;                  // one text per server, kept current
  std::vector<std::pair<std::string, std::string>> summaries;  // name and summary, file order
  // `/mcp restart [NAME]`: the immediate answer or an error text; the report
  // comes later through the callback, from the restart's own thread.
  std::function<std::expected<std::string, std::string>(std::string_view argument,
                                                        std::function<void(std::string)> done)>
      restart;
};

struct PromptSection {
  std::string name;
  size_t length = 0;
};

// The remembered model of a continued session.
struct RememberedModel {
  std::string choice;  // a model-choice text
  ai::EffortLevel effort = ai::EffortLevel::Off;
};

struct SessionSetup {
  std::unique_ptr<core::AgentSession> session;
  core::Settings settings;
  std::string model;  // as resolved; empty when none
  ResolvedAccount account;
  std::optional<std::string> startup_notice;
  // What the person's settings.toml holds that the run could not take (`settings_start_notice`);
  // the printing front ends say it before `startup_notice`, the interface keeps it as the
  // file's problem it has named.
  std::optional<std::string> settings_notice;
  std::vector<PromptSection> prompt_sections;
  size_t rules_position = 0;  // where the turn places rules and skills
  // The --agent type the session runs as.
  std::optional<core::AgentType> agent_type;
  // The subagent types the `task` tool offers (the advisor kept only with a model).
  std::vector<core::AgentType> agent_types;
  // Present when the `task` tool is offered.
  std::optional<SubagentLaunch> subagent_launch;
  // The `workflow` tool, offered with `task`; the interface starts its plans through it.
  std::shared_ptr<WorkflowToolProvider> workflow_tool;
  // The session journal's path, filled in when the run's log is known (empty: none); the
  // `workflow` tool keeps its run records beside it.
  std::shared_ptr<std::string> journal_path = std::make_shared<std::string>();
  // The context of the session's built-in tools, shared with its dispatcher; its cancel flag
  // is the session's (the process's interrupt flag).
  // The session's schedules (none when `schedules` is off or the agent type leaves them out).
  std::shared_ptr<core::schedule::ScheduleHandle> schedules;
  std::shared_ptr<tools::ToolContext> tool_context;
  // The settings' `compactor` role on the session's account, for the folds of this run; none
  // with --replay or without the role.
  std::optional<core::CompactorConnection> compactor;
  // Present when mcp.toml names at least one server.
  std::optional<McpHandles> mcp;
  // The remembered facts (none when `memory` is off or nowhere to keep them).
  std::shared_ptr<core::memory::MemoryHub> memory;
  // The session's subagents by name; the end notes of its background ones reach the turn.
  std::shared_ptr<core::CrewRegistry> crew;
  // The books controller: the shelf, the choice of books and their warm-up. Present when the
  // configuration and data directories are known, also while the tools are not offered.
  std::shared_ptr<tools::books::BooksStore> books;
};

// What a printing front end says before the first turn, one notice a line, in order: the
// settings file's notice, then the assembly's own.
[[nodiscard]] std::vector<std::string> start_notices(const SessionSetup& setup);

// The error is one sentence for the person: an unknown --agent type, a failed resolution, or
// a VEXMOOR_PERMISSION that is not a mode. The `task` tool is offered only with a factory for
// it, below the third level of nesting and when the program's path is known.
[[nodiscard]] std::expected<SessionSetup, std::string> assemble_session(
    const CliOptions& options, AuthStoreCache& cache, const std::string& project_root,
    const std::optional<RememberedModel>& remembered = std::nullopt,
    const TaskToolFactory& task_tool = nullptr);

// The settings' `schedule_` limits, each unset one at its default.
[[nodiscard]] core::schedule::ScheduleLimits schedule_limits(const core::Settings& settings);

// The schedule tools of the interactive session, which alone fires schedules: `remind`, and
// the cron tools when the table holds a schedule (one a resumed log brought). A tool offered
// already is not offered twice.
void offer_schedule_tools(core::AgentSession& s, core::schedule::ScheduleHandle& schedules);

// Cuts the session's tool families and lists to the names an --agent type lists: a family
// left out is switched off and its handle dropped (the question asker, the peers state, the
// job table, the memory store, the schedule, the books and the web state), and the built-in
// and provider lists keep only the listed entries. The tool set itself keeps every tool.
void narrow_tool_families(core::AgentSession& session, tools::ToolContext& context,
                          const std::vector<std::string>& listed);

using core::split_antigravity_effort;

// `<config dir>/agents` when the configuration directory is known, then the project's
// `.vexmoor/agents`.
[[nodiscard]] std::vector<std::filesystem::path> agent_profiles_dir(
    const platform::EnvLookup& env, const std::string& project_root);

// VEXMOOR_TASK_DEPTH (trimmed, an optional "+"); 0 when unset or not a number.
[[nodiscard]] uint32_t subagent_depth(const platform::EnvLookup& env);

// The `task` tool's description over the offered types.
[[nodiscard]] std::string task_tool_description(const std::vector<core::AgentType>& types);

// What the system prompt is written from.
struct PromptParts {
  std::vector<std::string> tool_names;  // built-in tools, then provider tools, as narrowed
  bool advisor_type = false;            // an `advisor` subagent type is offered
  std::optional<std::string> mcp_description;
  std::optional<std::string> agent_prompt;  // of the --agent type
  bool code_index = false;
};

// The prompt stays English whatever the interface language. The rules position is where the
// turn places the person's rules, the project's rules and the skills (after the MCP section,
// before an --agent type's prompt).
struct SystemPrompt {
  std::string text;
  std::vector<PromptSection> sections;
  size_t rules_position = 0;
  bool advisor_note = false;
};
[[nodiscard]] SystemPrompt compose_system_prompt(const PromptParts& parts);

}  // namespace vx::cli
