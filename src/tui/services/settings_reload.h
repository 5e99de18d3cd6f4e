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
#include "tui/services/calls.h"

namespace vx::tui {

// The settings the session starts with: the file as read and the settings in
// force, both from the same record; `file_exists` says whether a file was read.
// `notice`, the run's start notice of the file, is named once and remembered as
// the file's problem said.
void start_session_settings(App& app, const core::Settings& settings, bool file_exists,
                            const std::optional<std::string>& notice = std::nullopt);

// The whole reload of one read of the file begun at `read_at`; `now` times
// the flash. A read begun before the session's last own write is dropped.
[[nodiscard]] SettingsReloadResult reload_settings_if_changed(App& app,
                                                              const core::SettingsLoad& read,
                                                              platform::MonoTime read_at,
                                                              platform::MonoTime now);

// Shows a problem of the file once: the same text again is not repeated;
// none forgets the remembered one.
void show_settings_problem(App& app, const std::optional<std::string>& text);

// What changes at once when the settings in force go from `old` to `now`:
// the sidebar, the language, the code index, the peers' turns, the todo's
// carrying on, the subagents' lanes and time, the roles' models.
void apply_settings_in_place(App& app, const core::Settings& old, const core::Settings& now);

// One change of settings.toml made by the session itself: written under the
// file's lock, applied to the settings in force, then read back as any change
// of the file is (silent when it holds what the session meant). The error is
// the person's sentence.
[[nodiscard]] std::expected<core::SettingsWriteOutcome, core::SettingsWriteError>
write_session_setting(App& app, const core::SettingsEdit& edit);

}  // namespace vx::tui
