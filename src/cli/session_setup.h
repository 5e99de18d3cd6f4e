// One ready run for every front end: the settings, the resolved account and model, the
// permission state, the built-in tools and the system prompt, assembled into an
// AgentSession in one fixed order. Starts no thread and opens no connection: the front end
// opens the model backend from `account` (open_run_backend).
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ai/effort.h"
#include "cli/credentials.h"
#include "cli/options.h"
#include "cli/resolve.h"
#include "core/agent_session.h"
#include "core/settings.h"

namespace vx::tools {
struct ToolContext;
}

namespace vx::cli {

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
  std::vector<PromptSection> prompt_sections;
  size_t rules_position = 0;  // where the turn places rules and skills
  // The context of the session's built-in tools, shared with its dispatcher:
  // a front end that arms interrupts hands the tools its cancel flag here.
  std::shared_ptr<tools::ToolContext> tool_context;
};

// The error is one sentence for the person: a failed resolution, or a VEXMOOR_PERMISSION
// that is not a mode.
[[nodiscard]] std::expected<SessionSetup, std::string> assemble_session(
    const CliOptions& options, AuthStoreCache& cache, const std::string& project_root,
    const std::optional<RememberedModel>& remembered = std::nullopt);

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
  // Where the code-index note goes and its text; inserted once `symbol` is offered.
  std::optional<std::pair<size_t, std::string>> code_index_note;
};
[[nodiscard]] SystemPrompt compose_system_prompt(const PromptParts& parts);

}  // namespace vx::cli
