// Run services. Nothing here fails the run: a missing input leaves the service out.
#include "cli/run_services.h"

#include <fmt/format.h>

#include <algorithm>

#include "cli/backend_open.h"
#include "cli/session_run.h"
#include "core/env.h"
#include "core/fold_request.h"

namespace vx::cli {

std::string task_timeout_note(uint64_t minutes, std::string_view done) {
  std::string_view text = core::trim_unicode_space(done);
  return fmt::format("ran out of its {} {}; done so far: {}", minutes,
                     minutes == 1 ? "minute" : "minutes", text.empty() ? "nothing" : text);
}

std::expected<core::ModelChoice, std::string> choice_with_default_account(
    std::string_view choice, std::string_view default_account) {
  auto parsed = core::parse_model_choice(choice);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  if (!parsed->account) {
    auto account = core::parse_account_address(default_account);
    if (!account) return std::unexpected(std::move(account.error()));
    parsed->account = std::move(*account);
  }
  return parsed;
}

std::optional<core::CompactorConnection> compactor_connection(const CliOptions& options,
                                                              const core::Settings& settings,
                                                              const ResolvedAccount& account,
                                                              const platform::EnvLookup& env) {
  if (options.replay || !settings.compactor) return std::nullopt;
  std::optional<std::string> base;
  if (account.base_override_applies) {
    base = options.url;
    if (!base) base = env.lookup("VEXMOOR_BASE_URL");
  }
  const core::AccountAddress served = account.account;
  // A copy of the environment: the compactor may be built long after this call.
  platform::EnvPairs snapshot = env.snapshot();
  core::CompactorConnection c;
  c.role = *settings.compactor;
  c.connect = [base, served, snapshot](std::string_view role, std::string_view session_account)
      -> std::expected<std::unique_ptr<core::FoldWriter>, std::string> {
    auto choice = choice_with_default_account(role, session_account);
    if (!choice) return std::unexpected(std::move(choice.error()));
    CliOptions o;
    o.command = CliCommand::Print;
    o.model = choice->text();
    if (base && *choice->account == served) o.url = base;
    platform::PairListEnv env(snapshot);
    AuthStoreCache cache(env);
    auto resolved = resolve_account(o, std::nullopt, std::nullopt, cache);
    if (!resolved) return std::unexpected(std::move(resolved.error()));
    auto backend = open_run_backend(o, *resolved, cache);
    if (!backend) return std::unexpected(std::move(backend.error()));
    std::unique_ptr<ai::AuxModelBackend> aux = std::move(*backend);
    return std::make_unique<core::BackendFoldWriter>(std::move(aux), resolved->model.value_or(""),
                                                     resolved->account.text());
  };
  return c;
}

bool start_task_watch(core::AgentSession& session, const CliOptions& options,
                      const platform::EnvLookup& env,
                      std::optional<platform::CancelFlag> interrupt_flag,
                      const TaskWatchStart& watch) {
  if (interrupt_flag) session.cancel = *interrupt_flag;
  const bool stdin_taken = options.prompt_from_stdin ||
                           std::find(options.attachments.begin(), options.attachments.end(), "-") !=
                               options.attachments.end();
  if (stdin_taken || !env_pid_is_parent(env, "VEXMOOR_TASK_WATCH") || !watch) return false;
  if (!session.cancel) session.cancel = platform::CancelFlag();
  session.queue = std::make_shared<core::TurnQueue>();
  // Asks go to the parent only when it said it answers them and there is a permission layer.
  const bool relay = env.lookup("VEXMOOR_TASK_ASK") == "1" && session.permit != nullptr;
  watch(*session.cancel, session.queue, relay);
  return true;
}

void set_run_account(core::AgentSession& session, const core::AccountAddress& account) {
  std::string label = account.text();
  if (label != session.account) session.context_window = core::ContextWindowRecord{};
  session.account = std::move(label);
}

bool catalog_refresh_due(const core::ModelCatalog& catalog, std::string_view account,
                         const platform::Clock& clock) {
  if (account.size() > 10 && account.starts_with("claude-code")) return false;
  const int64_t now_ns = clock.wall_ns();
  if (now_ns < 0) return false;
  const uint64_t now = static_cast<uint64_t>(now_ns / 1'000'000'000);
  // Only the account's own entry counts: a provider's entry says nothing of an alias.
  for (const auto& entry : catalog.accounts) {
    if (entry.name != account) continue;
    if (entry.updated != 0 && now >= entry.updated && now - entry.updated < 21600) return false;
    if (entry.updated != 0 && now < entry.updated) return false;
    break;
  }
  return true;
}

bool refresh_stale_catalog(const std::optional<std::filesystem::path>& config_dir,
                           std::string_view account,
                           const std::function<bool(std::string_view account)>& refresh,
                           const platform::Clock& clock) {
  if (!catalog_refresh_due(core::read_model_catalog(config_dir), account, clock)) return false;
  return refresh && refresh(account);
}

std::optional<std::string> OverrideEnv::lookup(std::string_view name) const {
  for (const auto& [n, v] : overrides_)
    if (n == name) return v;
  return inner_.lookup(name);
}

platform::EnvPairs OverrideEnv::snapshot() const {
  std::vector<platform::EnvPair> pairs;
  for (const std::string& name : core::known_variables())
    if (auto v = lookup(name)) pairs.emplace_back(name, std::move(*v));
  return platform::make_env_pairs(std::move(pairs));
}

}  // namespace vx::cli
