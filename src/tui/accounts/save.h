// The window's edits in the session and in settings.toml: a role or a setting
// put in force at once, Ctrl+S writing them all, and the reminder when the
// window closes on edits not yet written.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/clock.h"
#include "tui/app/action.h"

namespace vx::tui {

struct App;

// Gives the model the role or takes it off (the crown also moves the session
// to the model); the marks follow.
[[nodiscard]] CommandOutcome apply_window_role(App& app, std::string_view choice, std::uint8_t bit);
// Puts one setting in force for the session (none: back to its default).
void apply_window_setting(App& app, std::size_t setting, std::optional<std::uint64_t> value);
// Puts the search chain in force for the session: the text as typed (checked
// by the window), empty for the default.
void apply_window_search(App& app, std::string_view chain);
// Ctrl+S: every change of the session's settings written into settings.toml,
// told with the roles it holds.
void save_window_settings(App& app, platform::MonoTime now);
// The notice that the edits are in force but not written, once per edit.
void remind_unsaved_settings(App& app);

}  // namespace vx::tui
