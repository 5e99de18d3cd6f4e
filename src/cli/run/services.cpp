// Run services. Nothing here fails the run: a missing input leaves the service out.
#include "cli/run/services.h"

#include <fmt/format.h>

#include <algorithm>

#include "cli/agents/homes.h"
#include "cli/codex_context/settings.h"
#include "cli/run/backend_open.h"
#include "cli/run/session_run.h"
#include "core/catalog/context_window.h"
#include "core/env.h"
#include "core/permit/checker/checker_backend.h"
#include "core/permit/checker/side_model.h"
#include "core/permit/state.h"
#include "core/turn/fold_request.h"
#include "platform/text/unicode_space.h"

namespace vx::cli {

std::string task_timeout_note(uint64_t minutes, std::string_view done) {
  std::string_view text = platform::trim_unicode_space_lenient(done);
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

BackendResolver run_backend_resolver(const CliOptions& options, const ResolvedAccount& account,
                                     const platform::EnvLookup& env, bool as_checker) {
  const RunPicks picks = run_picks(options, account, env);
  // A copy of the environment: the backend may be built long after this call, on another
  // thread.
  platform::EnvPairs snapshot = env.snapshot();
  return [picks, snapshot,
          as_checker](const core::ModelChoice& choice) -> std::expected<SideBackend, std::string> {
    platform::PairListEnv env(snapshot);
    AuthStoreCache cache(env);
    auto opened = open_picked_backend(picks, cache, choice, std::nullopt, as_checker);
    if (!opened) return std::unexpected(std::move(opened.error()));
    return SideBackend{std::move(opened->backend), opened->account.model.value_or(""),
                       opened->account.account.text()};
  };
}

std::optional<core::CompactorConnection> compactor_connection(const CliOptions& options,
                                                              const core::Settings& settings,
                                                              const ResolvedAccount& account,
                                                              const platform::EnvLookup& env) {
  if (options.replay || !settings.compactor) return std::nullopt;
  core::CompactorConnection c;
  c.role = *settings.compactor;
  c.connect = [resolver = run_backend_resolver(options, account, env)](
                  std::string_view role, std::string_view session_account)
      -> std::expected<std::unique_ptr<core::FoldWriter>, std::string> {
    auto choice = choice_with_default_account(role, session_account);
    if (!choice) return std::unexpected(std::move(choice.error()));
    auto built = resolver(*choice);
    if (!built) return std::unexpected(std::move(built.error()));
    std::unique_ptr<ai::AuxModelBackend> aux = std::move(built->backend);
    return std::make_unique<core::BackendFoldWriter>(std::move(aux), std::move(built->model),
                                                     std::move(built->label));
  };
  return c;
}

namespace {

// The checker's road over a backend of its own, which it keeps alive.
class OwnedCheckerLink final : public core::permit::CheckerLink {
 public:
  explicit OwnedCheckerLink(std::unique_ptr<ai::ModelBackend> backend)
      : backend_(std::move(backend)), link_(*backend_) {}
  ai::Wire wire() const override { return link_.wire(); }
  std::expected<core::permit::CheckerReply, std::string> send_text(
      const core::permit::CheckerTextRequest& request, std::chrono::seconds read_timeout,
      std::chrono::seconds call_limit) override {
    return link_.send_text(request, read_timeout, call_limit);
  }
  std::expected<core::permit::CheckerReply, std::string> send_service(
      const std::string& body, std::chrono::seconds read_timeout,
      std::chrono::seconds call_limit) override {
    return link_.send_service(body, read_timeout, call_limit);
  }

 private:
  std::unique_ptr<ai::ModelBackend> backend_;
  core::permit::BackendCheckerLink link_;
};

}  // namespace

std::expected<CheckerBackend, std::string> checker_factory_call(std::string_view choice,
                                                                const BackendResolver& resolver) {
  auto parsed = core::parse_model_choice(choice);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  auto built = resolver(*parsed);
  if (!built) return std::unexpected(std::move(built.error()));
  CheckerBackend c;
  c.label = parsed->account ? parsed->account->text() : std::move(built->label);
  c.backend = std::move(built->backend);
  c.model = std::move(built->model);
  return c;
}

void install_checker_factory(core::AgentSession& session, std::optional<std::string> choice,
                             uint8_t effort, BackendResolver resolver) {
  if (!session.services.permit) return;
  core::permit::SideModelSlot& slot = core::permit::checker_slot_of(*session.services.permit);
  core::permit::cache_rule_source(slot, std::move(choice));
  slot.connector = [resolver = std::move(resolver)](const std::string& text)
      -> std::expected<core::permit::SideModelConnection, std::string> {
    auto built = checker_factory_call(text, resolver);
    if (!built) return std::unexpected(std::move(built.error()));
    return core::permit::SideModelConnection{
        std::move(built->model), std::make_unique<OwnedCheckerLink>(std::move(built->backend)),
        std::move(built->label)};
  };
  slot.effort = effort;
}

void set_context_window_lookup(core::AgentSession& session, const core::Settings& settings,
                               const platform::EnvLookup& env) {
  // Only what the window depends on is kept: the lookup outlives the settings record.
  auto by_hand = std::make_shared<core::Settings>();
  by_hand->windows = settings.windows;
  by_hand->compact_at = settings.compact_at;
  auto codex_env = capture_codex_home_env(env);
  session.services.observed_window_probe = [by_hand, config = platform::config_dir(env), codex_env](
                                               std::string_view account, std::string_view model) {
    const core::ModelCatalog catalog = core::read_model_catalog(config);
    const core::CodexWindowConfig codex = read_codex_config(*codex_env, account);
    const uint64_t minimum = core::catalog_find_model(catalog, account, model);
    const core::ContextWindowInfo w =
        core::effective_context_window(codex, *by_hand, catalog, account, model, minimum);
    core::WindowProbeAnswer a;
    a.known = w.found;
    a.window = w.window;
    a.compact_at = w.fold_at;
    a.learned = w.found && w.automatic;
    return a;
  };
  session.request.context_window = core::ContextWindowRecord{};
}

bool start_task_watch(core::AgentSession& session, const CliOptions& options,
                      const platform::EnvLookup& env,
                      std::optional<platform::CancelFlag> interrupt_flag,
                      const TaskWatchStart& watch) {
  if (interrupt_flag) session.services.cancel = *interrupt_flag;
  const bool stdin_taken = options.prompt_from_stdin ||
                           std::find(options.attachments.begin(), options.attachments.end(), "-") !=
                               options.attachments.end();
  if (stdin_taken || !env_pid_is_parent(env, "VEXMOOR_TASK_WATCH") || !watch) return false;
  if (!session.services.cancel) session.services.cancel = platform::CancelFlag();
  session.services.queue = std::make_shared<core::TurnQueue>();
  // Asks go to the parent only when it said it answers them, there is a permission layer and
  // the mode can ask at all.
  std::shared_ptr<AnswerChannel> answers;
  core::permit::PermitState* permit = session.services.permit.get();
  if (env.lookup("VEXMOOR_TASK_ASK") == "1" && permit != nullptr &&
      (!permit->mode || permit->mode->effective() != core::PermissionMode::Yolo)) {
    answers = std::make_shared<AnswerChannel>();
    core::permit::install_asker_in_slot(
        *permit, std::make_unique<AskRelay>(answers, *session.services.cancel));
  }
  watch(*session.services.cancel, session.services.queue, std::move(answers));
  return true;
}

void set_run_account(core::AgentSession& session, const core::AccountAddress& account) {
  std::string label = account.text();
  if (label != session.choice.account) session.request.context_window = core::ContextWindowRecord{};
  session.choice.account = std::move(label);
}

void set_run_account(core::AgentSession& session, const CliOptions& options,
                     const platform::EnvLookup& env, const ResolvedAccount* account) {
  if (account == nullptr) {
    session.tooling.attachment_files = true;
    return;
  }
  session.tooling.attachment_files = base_override(options, env) ? true : account->row->flag != 0;
  set_run_account(session, account->account);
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
