// settings.toml changed while the session runs: what the session takes over
// from the file, what it keeps of its own edits, what changes at once, and
// what waits for a restart. The upkeep thread's reads and the session's read
// back of its own writes both come here.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/settings/check.h"
#include "core/settings/edit.h"
#include "platform/clock.h"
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

// The settings the session starts with: the file as read and the settings in
// force, both from the same record; `file_exists` says whether a file was read.
void start_session_settings(App& app, const core::Settings& settings, bool file_exists);

// The whole reload of one read of the file begun at `read_at`; `now` times
// the flash. A read begun before the session's last own write is dropped.
[[nodiscard]] SettingsReloadResult reload_settings_if_changed(App& app,
                                                              const core::SettingsLoad& read,
                                                              platform::MonoTime read_at,
                                                              platform::MonoTime now);

// Shows a problem of the file once: the same text again is not repeated;
// none forgets the remembered one.
void show_settings_problem(App& app, const std::optional<std::string>& text);

// The reload's result handed on: the checker's choice into the checker's
// slot, the rest as worker commands queued for this pass.
void apply_settings_reload(App& app, const SettingsReloadResult& result);

// What changes at once when the settings in force go from `old` to `now`:
// the sidebar, the language, the code index, the peers' turns, the todo's
// carrying on, the subagents' lanes and time.
void apply_settings_in_place(App& app, const core::Settings& old, const core::Settings& now);
// A change of the session's settings from `old` to `current` put in force: what changes in
// place is changed, and what the worker or the checker must hear is answered.
[[nodiscard]] SettingsReloadResult settings_handoff(App& app, const core::Settings& old,
                                                    const core::Settings& current);

// The session's own write of settings.toml read back as any change of the
// file is: silent when the file holds what the session meant.
void read_back_own_write(App& app);

// One change of settings.toml made by the session itself: written under the
// file's lock, applied to the settings in force, then read back as any change
// of the file is (silent when it holds what the session meant). The error is
// the person's sentence.
[[nodiscard]] std::expected<core::SettingsWriteOutcome, core::SettingsWriteError>
write_session_setting(App& app, const core::SettingsEdit& edit);

}  // namespace vx::tui
