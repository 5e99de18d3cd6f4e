#include "cli/task/command.h"

#include <unistd.h>

#include "core/accounts/account.h"
#include "core/accounts/identity.h"
#include "core/child_env.h"
#include "core/claude_code/signed_out.h"
#include "core/permit/mode.h"
#include "core/permit/state.h"

namespace vx::cli {

SubagentCommand subagent_command_line(const SubagentLaunch& launch, const core::AgentType& type,
                                      std::string_view parent_model,
                                      std::optional<std::string_view> provider,
                                      std::optional<ai::EffortLevel> effort, bool prompt_on_stdin,
                                      std::string prompt) {
  SubagentCommand c;
  c.program = launch.program;
  c.cwd = launch.project_root;
  auto& a = c.args;
  a = {"-p", "--json", "--no-session", "--agent", type.name};
  const std::string model = !type.model.empty() ? type.model : std::string(parent_model);
  std::optional<core::AccountAddress> chosen;  // the account the model choice names
  if (!model.empty()) {
    a.insert(a.end(), {"--model", model});
    if (auto choice = core::parse_model_choice(model)) chosen = choice->account;
  }
  if (effort) a.insert(a.end(), {"--effort", std::string(ai::effort_word(*effort))});

  // The parent's own endpoint goes along only to the very account it serves, so a child never
  // reaches it under another account's name.
  bool pass_url = false;
  std::optional<core::AccountAddress> parent_account;
  if (launch.base_override)
    if (auto parsed = core::parse_account_address(launch.base_override->second))
      parent_account = *parsed;
  if (parent_account) {
    if (chosen)
      pass_url = core::same_account(*chosen, *parent_account);
    else if (provider) {
      auto named = core::parse_account_address(*provider);
      pass_url = named && core::same_account(*named, *parent_account);
    } else {
      pass_url = true;
    }
  }
  if (!chosen) {
    if (provider)
      a.insert(a.end(), {"--provider", std::string(*provider)});
    else if (pass_url)
      a.insert(a.end(), {"--provider", launch.base_override->second});
  }
  if (pass_url) a.insert(a.end(), {"--url", launch.base_override->first});
  if (launch.replay) a.insert(a.end(), {"--replay", *launch.replay});
  const core::PermissionMode mode =
      launch.mode ? launch.mode->effective() : core::PermissionMode::Ask;
  a.insert(a.end(), {"--permission", std::string(core::permission_mode_word(mode))});
  if (prompt_on_stdin)
    c.stdin_text = std::move(prompt);
  else
    a.insert(a.end(), {"--", std::move(prompt)});

  const std::string pid = std::to_string(getpid());
  auto& e = c.env;
  e.emplace_back("VEXMOOR_TASK_PARENT", pid);
  e.emplace_back("VEXMOOR_TASK_DEPTH",
                 std::to_string(type.name == "advisor" ? 3u : launch.depth));
  if (auto session = core::pass_session_env()) e.emplace_back("VEXMOOR_SESSION", *session);
  e.emplace_back("VEXMOOR_BASE_URL", std::nullopt);
  // Slots found signed out here are not tried again by the child.
  if (std::string slots = core::claude_code::signed_out_slots_text(); !slots.empty())
    e.emplace_back("VEXMOOR_CLAUDE_SIGNED_OUT", std::move(slots));
  else
    e.emplace_back("VEXMOOR_CLAUDE_SIGNED_OUT", std::nullopt);
  e.emplace_back("VEXMOOR_TASK_IDLE_MS", std::to_string(launch.idle_seconds * 1000));
  if (prompt_on_stdin)
    e.emplace_back("VEXMOOR_TASK_WATCH", std::nullopt);
  else
    e.emplace_back("VEXMOOR_TASK_WATCH", pid);
  const bool relay = !prompt_on_stdin && launch.asker_slot && launch.asker_slot->has_human();
  if (relay)
    e.emplace_back("VEXMOOR_TASK_ASK", "1");
  else
    e.emplace_back("VEXMOOR_TASK_ASK", std::nullopt);
  return c;
}

}  // namespace vx::cli
