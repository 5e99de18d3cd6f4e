// The usage-limit switch of a one-shot run: the switch record built from the settings, and
// the run's session as the usage-limit handler moves it to another account or model.
//
// Not thread-safe: used on the runner's thread between turns.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ai/backend.h"
#include "cli/run/services.h"
#include "core/agent_session.h"
#include "core/limits/limits_switch.h"
#include "core/settings/record.h"
#include "platform/env.h"

namespace vx::cli {

// The limits switch's configuration: the rotation ring, the plan accounts that may be
// switched to, and the pools of pools.toml in the configuration directory fitted to those
// accounts (the directory is remembered for the switch's catalogue reads).
core::SwitchConfig load_switch_config(std::vector<std::string> rotation,
                                      const std::optional<std::filesystem::path>& config_dir,
                                      std::vector<std::string> plan_accounts, core::SwitchMode mode,
                                      uint8_t threshold);

// The run's switch record: the fallback chain of the settings and, unless the settings turn
// the switch off, the loader of its configuration (load_switch_config with the signed-in plan
// accounts), which the handler runs at the first usage limit. Marks the session when a
// fallback chain exists.
core::LimitSwitch build_limit_switch(const core::Settings& settings, core::AgentSession& session,
                                     const platform::EnvLookup& env);

// The live session of a run. A switch builds the choice's backend with the run's resolver and
// puts it in place of the run's backend object, so that every reference to that object serves
// the new account; a failed build leaves the session and the backend as they were. Both
// references must outlive it.
class RunLimitSession final : public core::LimitSession {
 public:
  RunLimitSession(core::AgentSession& session, ai::BackendRecord& backend, BackendResolver resolver)
      : session_(session), backend_(backend), resolver_(std::move(resolver)) {}
  std::string account() const override { return session_.choice.account; }
  std::string model() const override { return session_.choice.model; }
  [[nodiscard]] std::expected<void, std::string> switch_to(
      const core::ModelChoice& choice) override;

 private:
  core::AgentSession& session_;
  ai::BackendRecord& backend_;
  BackendResolver resolver_;
};

}  // namespace vx::cli
