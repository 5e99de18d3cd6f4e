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

// The system prompt over the session's tool names: base text, tool notes, context sections.
struct SystemPrompt {
  std::string text;
  std::vector<PromptSection> sections;
  size_t rules_position = 0;
};
[[nodiscard]] SystemPrompt compose_system_prompt(const std::vector<std::string>& tool_names);

}  // namespace vx::cli
