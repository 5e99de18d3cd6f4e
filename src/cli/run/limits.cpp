// A one-shot run's usage-limit switch: its record and the session it moves.
#include "cli/run/limits.h"

#include <utility>

#include "cli/accounts/account_rows.h"
#include "core/accounts/session_account.h"
#include "core/limits/pools.h"
#include "core/session_books.h"
#include "platform/files.h"

namespace vx::cli {

core::SwitchConfig load_switch_config(std::vector<std::string> rotation,
                                      const std::optional<std::filesystem::path>& config_dir,
                                      std::vector<std::string> plan_accounts, core::SwitchMode mode,
                                      uint8_t threshold) {
  core::set_pools_dir(config_dir);
  core::Pools pools = core::read_pools(config_dir);
  core::fit_pools_to_accounts(pools, plan_accounts);
  core::SwitchConfig config;
  config.rotation = std::move(rotation);
  config.plan_accounts = std::move(plan_accounts);
  config.pools = std::move(pools.pools);
  config.mode = mode;
  config.threshold = threshold;
  return config;
}

core::LimitSwitch build_limit_switch(const core::Settings& settings, core::AgentSession& session,
                                     const platform::EnvLookup& env) {
  core::LimitSwitch ls;
  ls.chain = core::fallback_chain(settings);
  ls.config_dir = platform::config_dir(env);
  const core::SwitchMode mode = settings.limits_switch.value_or(core::SwitchMode::Auto);
  // The pools and the signed-in accounts are read at the first usage limit, not before: most
  // runs never meet one. The environment is a snapshot, as the run's resolver takes it.
  if (mode != core::SwitchMode::Off) {
    ls.loader = [rotation = settings.rotation, dir = ls.config_dir, env = env.snapshot(), mode,
                 threshold = settings.limits_switch_at.value_or(90)]() {
      platform::PairListEnv lookup(env);
      return load_switch_config(rotation, dir, list_external_cli_accounts(lookup), mode, threshold);
    };
  }
  session.request.has_fallback_chain = !ls.chain.empty();
  return ls;
}

std::expected<void, std::string> RunLimitSession::switch_to(const core::ModelChoice& given) {
  // A chain entry that names no account stays on the session's account, as a switch in the
  // interface does; resolved alone it would land on whichever provider's key is in the
  // environment, under a label a continued run cannot find again.
  core::ModelChoice choice = given;
  if (!choice.account)
    if (auto current = core::parse_account_address(session_.choice.account))
      choice.account = *current;
  auto built = resolver_(choice);
  if (!built) return std::unexpected(std::move(built.error()));
  // The contents move rather than the object, so the turn driver's reference stays valid.
  backend_ = std::move(*built->backend);
  if (session_.services.cancel) backend_.set_cancel_flag(*session_.services.cancel);
  core::set_session_account(session_, built->label);
  // Fitted as every switch is: the previous model's traits and level do not carry over.
  core::SwitchReport selection;
  selection.model =
      built->model.empty() ? choice.model.value_or(session_.choice.model) : built->model;
  selection.account = std::move(built->label);
  (void)core::apply_model_choice(session_, std::move(selection), session_.choice.config_dir);
  return {};
}

}  // namespace vx::cli
