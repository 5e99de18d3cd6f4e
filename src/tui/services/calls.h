// The background services' functions that the windows call back: the
// settings read again after the accounts window wrote them, the service
// settings the status line hands on. Declared here, in a header with no
// source file of its own, so that no window's module includes a service's
// (the linker joins the calls).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/settings/check.h"
#include "core/settings/edit.h"
#include "tui/app/state.h"

namespace vx::tui {

// What the reload asks its caller to hand on: the checker's model and effort
// (to the permission checker), the compactor's model (none: unchanged; an
// empty optional: unset) and the current model's effort (to the worker).
struct SettingsReloadResult {
  bool checker_changed = false;
  std::optional<std::string> checker;
  std::optional<ai::EffortLevel> checker_effort;
  std::optional<std::optional<std::string>> compactor;
  std::optional<ai::EffortLevel> effort;
};

// Takes what the background services read from the settings: the roles'
// accounts (followed when a role's model is chosen), the refresh interval and
// the update mode.
void connect_service_settings(ServiceState& state, const core::Settings& settings);
// The roles' model choices alone: a role given or taken in the session is
// asked from then on (`/ask` reads the advisor here).
void follow_role_settings(ServiceState& state, const core::Settings& settings);

// The reload's result handed on: the checker's choice into the checker's
// slot, the rest as worker commands queued for this pass.
void apply_settings_reload(App& app, const SettingsReloadResult& result);

// A change of the session's settings from `old` to `current` put in force: what changes in
// place is changed, and what the worker or the checker must hear is answered.
[[nodiscard]] SettingsReloadResult settings_handoff(App& app, const core::Settings& old,
                                                    const core::Settings& current);

// The session's own write of settings.toml read back as any change of the
// file is: silent when the file holds what the session meant.
void read_back_own_write(App& app);

}  // namespace vx::tui
