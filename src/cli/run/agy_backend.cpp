// The Antigravity backend of a run.
#include "cli/run/agy_backend.h"

#include "ai/traits.h"
#include "cli/agents/programs.h"
#include "core/accounts/account.h"
#include "core/accounts/model_switch.h"
#include "core/agy/catalogue.h"
#include "core/agy/turn.h"
#include "core/claude_code/child.h"
#include "core/claude_code/models.h"
#include "mcp/group.h"
#include "platform/files.h"
#include "platform/thread.h"

namespace vx::cli {

std::unique_ptr<ai::BackendRecord> new_agy_backend(const std::string& model,
                                                   const platform::EnvLookup& env) {
  // An `agy` still running when the program ends at once is swept with the other groups.
  core::claude_code::set_child_group_hooks(mcp::register_child_group, mcp::unregister_child_group);
  core::agy::AgyState state;
  auto [base, level] = ai::split_effort_suffix(model);
  state.model = std::string(base);
  state.default_effort = level;
  ai::AgyBackend backend;
  backend.bridge = std::make_unique<core::agy::AgyBridge>(
      core::agy::AgyLaunch{find_agy_candidates(env), {}, {}}, std::move(state));
  backend.turn_limit = std::chrono::seconds(300);
  return std::make_unique<ai::BackendRecord>(std::move(backend));
}

namespace {

// A Claude Code account's models come from its cache file, read once per process on a thread
// of its own; until then the lists say they are still reading.
void start_claude_models_read(const std::filesystem::path& dir, std::string_view account,
                              std::function<void()> settled) {
  if (core::claude_models_for_account(account)) return;
  if (!core::catalog_add_pending(dir, account)) return;
  auto thread = platform::Thread::start(
      "claude-models-read", 0,
      [dir, account = std::string(account), settled = std::move(settled)] {
        core::model_card_thread(dir, account, settled);
      });
  if (!thread) {
    core::catalog_drop_pending(dir, account);
    return;
  }
  thread->detach();
}

}  // namespace

void start_antigravity_account_fetch(const platform::EnvLookup& env, std::string_view account,
                                     std::function<void()> settled) {
  auto address = core::parse_account_address(account);
  if (!address) return;
  auto dir = platform::config_dir(env);
  if (!dir) return;
  if (address->provider == "claude-code") {
    start_claude_models_read(*dir, account, std::move(settled));
    return;
  }
  if (address->provider != "antigravity") return;
  // Only the first card of a directory looks for the program.
  if (!core::agy_models_add_pending(*dir)) return;
  core::agy::AgyCatalogueRun run{*dir, find_agy_candidates(env), {}, {}, std::move(settled)};
  core::claude_code::set_child_group_hooks(mcp::register_child_group, mcp::unregister_child_group);
  auto thread = platform::Thread::start("agy-models", 0, [run = std::move(run)] {
    (void)core::agy::refresh_agy_models(run);
  });
  if (!thread) {
    core::agy_models_drop_pending(*dir);
    return;
  }
  thread->detach();
}

}  // namespace vx::cli
