// A one-shot run's usage-limit switch: its record and the session it moves.
#include "cli/run/limits.h"

#include <utility>

#include "core/session_books.h"
#include "platform/files.h"

namespace vx::cli {

std::vector<std::string> fallback_chain(const core::Settings& settings) {
  if (!settings.fallback) return {};
  switch (settings.fallback->mode) {
    case core::FallbackMode::Ring:
      return settings.rotation;
    case core::FallbackMode::List:
      return settings.fallback->choices;
    case core::FallbackMode::Off:
      break;
  }
  return {};
}

core::LimitSwitch build_limit_switch(const core::Settings& settings, core::AgentSession& session,
                                     const platform::EnvLookup& env) {
  core::LimitSwitch ls;
  ls.chain = fallback_chain(settings);
  ls.config.rotation = settings.rotation;
  ls.config.mode = settings.limits_switch.value_or(core::SwitchMode::Auto);
  ls.config.threshold = settings.limits_switch_at.value_or(90);
  ls.config_dir = platform::config_dir(env);
  session.request.has_fallback_chain = !ls.chain.empty();
  return ls;
}

std::expected<void, std::string> RunLimitSession::switch_to(const core::ModelChoice& choice) {
  auto built = resolver_(choice);
  if (!built) return std::unexpected(std::move(built.error()));
  // The contents move rather than the object, so the turn driver's reference stays valid.
  backend_ = std::move(*built->backend);
  if (session_.services.cancel) backend_.set_cancel_flag(*session_.services.cancel);
  session_.choice.model =
      built->model.empty() ? choice.model.value_or(session_.choice.model) : built->model;
  core::set_session_account(session_, std::move(built->label));
  return {};
}

}  // namespace vx::cli
