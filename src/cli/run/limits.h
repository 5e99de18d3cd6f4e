// The usage-limit switch of a one-shot run: the switch record built from the settings, and
// the run's session as the usage-limit handler moves it to another account or model.
//
// Not thread-safe: used on the runner's thread between turns.
#pragma once

#include <expected>
#include <string>

#include "ai/backend.h"
#include "cli/run/services.h"
#include "core/agent_session.h"
#include "core/limits_switch.h"
#include "core/settings.h"
#include "platform/env.h"

namespace vx::cli {

// The fallback chain as the settings give it: the rotation ring for "ring", the listed
// choices for a list, else none.
std::vector<std::string> fallback_chain(const core::Settings& settings);

// The run's switch record: the fallback chain, the rotation ring and the switch mode and
// threshold of the settings. Marks the session when a fallback chain exists.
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
