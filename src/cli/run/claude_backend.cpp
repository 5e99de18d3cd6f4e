// Builds the Claude Code backend of a run from the environment and the settings.
#include "cli/run/claude_backend.h"

#include <fmt/format.h>

#include <filesystem>

#include "cli/agents/programs.h"
#include "cli/claude_home/registry.h"
#include "core/accounts/auth.h"
#include "core/catalog/catalog.h"
#include "core/claude_code/turn.h"
#include "core/claude_code/usage.h"
#include "core/settings/check.h"
#include "mcp/group.h"
#include "platform/files.h"

namespace vx::cli {

namespace cc = core::claude_code;

std::string claude_program_path(const platform::EnvLookup& env) {
  std::string program = claude_config_override(env);
  if (program.find('/') == std::string::npos)
    if (auto found = find_in_path(program, env)) program = found->string();
  return program;
}

cc::ClaudeSettings claude_code_settings(const std::string& account, const std::string& model,
                                        const platform::EnvLookup& env) {
  cc::set_child_group_hooks(mcp::register_child_group, mcp::unregister_child_group);
  cc::ClaudeSettings s;
  s.launch.program = claude_program_path(env);
  s.model = model;
  s.session_args = true;
  s.account_label = account;
  // The own home: a change of its sign-in files may mean a fresh sign-in.
  std::filesystem::path home_dir;
  if (auto d = env.lookup("CLAUDE_CONFIG_DIR"); d && !d->empty()) {
    s.watched_paths = {(std::filesystem::path(*d) / ".credentials.json").string(),
                       (std::filesystem::path(*d) / ".claude.json").string()};
  } else if (auto h = env.lookup("HOME"); h && !h->empty()) {
    s.watched_paths = {(std::filesystem::path(*h) / ".claude" / ".credentials.json").string(),
                       (std::filesystem::path(*h) / ".claude.json").string()};
  }
  if (auto data = platform::data_dir(env)) s.work_dir = *data / "claude-code";
  s.catalog_dir = platform::config_dir(env);
  auto settings = core::load_settings(s.catalog_dir);
  s.upkeep_mode = static_cast<uint8_t>(
      settings.claude_code_version_note.value_or(core::VersionNoteMode::Failure));
  if (auto handed = env.lookup("VEXMOOR_CLAUDE_SIGNED_OUT")) cc::mark_signed_out_labels(*handed);
  apply_claude_slot(s, account, env);
  return s;
}

void apply_claude_slot(cc::ClaudeSettings& s, const std::string& account,
                       const platform::EnvLookup& env) {
  auto address = core::parse_account_address(account);
  if (!address || !address->alias) return;
  auto slot = find_claude_slot(env, *address);
  if (!slot) return;
  // A slot that never signed in here runs in an empty directory: `claude` then says it is
  // not logged in rather than falling back to the person's own home.
  std::filesystem::path dir;
  if (slot->profile_dir) {
    dir = *slot->profile_dir;
  } else if (auto store = claude_slot_store_dir(env)) {
    dir = *store / ".sign-in-required";
    (void)ensure_slot_store_dir(dir);  // missing, `claude` says not logged in all the same
  }
  s.launch.env = {{"CLAUDE_CONFIG_DIR", dir.string()}};
  s.sign_in_command = "vexmoor login " + address->text();
  s.expected_email = slot->email;
  s.watched_paths.clear();
  if (slot->profile_dir)
    s.watched_paths = {(dir / ".credentials.json").string(), (dir / ".claude.json").string()};
}

std::optional<std::string> check_claude_account_usable(const std::string& account,
                                                       const platform::EnvLookup& env) {
  auto address = core::parse_account_address(account);
  if (!address || !address->alias) return std::nullopt;
  auto slot = find_claude_slot(env, *address);
  if (!slot)
    if (auto problem = slot_registry_problem(env)) return fmt::format("{}: {}", account, *problem);
  if (!slot)
    return fmt::format("there is no slot {0}: `vexmoor login {0}`, or «+ add an account» in /model",
                       account);
  if (!slot->profile_dir)
    return fmt::format("{0}: this migrated account needs fresh login: `vexmoor login {0}`",
                       account);
  return std::nullopt;
}

std::expected<std::unique_ptr<ai::BackendRecord>, std::string> open_claude_code_backend(
    const std::string& account, const std::string& model, const platform::EnvLookup& env) {
  if (auto refused = check_claude_account_usable(account, env))
    return std::unexpected(std::move(*refused));
  auto bridge = std::make_unique<cc::ClaudeBridge>(claude_code_settings(account, model, env),
                                                   /*share_child=*/true);
  // What a result line says of the model's context window goes into the catalogue.
  if (auto dir = platform::config_dir(env))
    bridge->set_window_recorder([dir = *dir, account](std::string m, uint64_t window) {
      core::write_lesson_in_background(
          "vx-claude-wind", [=] { (void)core::record_context_window(dir, account, m, window); });
    });
  ai::ClaudeCodeBackend backend;
  backend.bridge = std::move(bridge);
  return std::make_unique<ai::BackendRecord>(std::move(backend));
}

core::BalanceOutcome claude_code_balance(const std::string& account,
                                         const platform::EnvLookup& env) {
  using Kind = core::BalanceOutcome::Kind;
  cc::ClaudeSettings s = claude_code_settings(account, "default", env);
  const bool token = !env.lookup("CLAUDE_CONFIG_DIR") && env.lookup("CLAUDE_CODE_OAUTH_TOKEN");
  auto report = cc::query_claude_usage(s, token);
  if (!report) {
    std::string text;
    ai::provider_failure_text(report.error(), text);
    // A sign-in claude asks for marks the account signed out wherever its usage was asked.
    const bool signed_out = report.error().kind == ai::ProviderFailureKind::SignIn;
    return {Kind::Failed, std::move(text), {}, signed_out};
  }
  std::string text = ai::format_balance(*report, static_cast<uint64_t>(core::now_millis() / 1000));
  return {Kind::Balance, std::move(text), std::move(*report), false};
}

}  // namespace vx::cli
