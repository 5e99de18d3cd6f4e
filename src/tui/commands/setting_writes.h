// Choices made on the main screen that settings.toml keeps: the theme, the
// sidebar (F4), the offered next prompts (/follow-ups), peers (/peers on|off)
// and the code index's mode (/index on|off|auto). Each is in force
// for the session at once; the file is written through the one locked cycle
// and the person is told either way.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/clock.h"
#include "tui/app/action.h"
#include "tui/commands/calls.h"

namespace vx::core {
enum class IndexMode : std::uint8_t;
}

namespace vx::tui {

struct App;

// The theme's name as settings.toml keeps it.
void write_theme_setting(App& app, std::string_view name, platform::MonoTime now);
// Mode 0 off, 1 compact, 2 wide, 3 shown in full (the key left out).
void write_sidebar_setting(App& app, std::uint8_t mode, platform::MonoTime now);
// Ctrl+F in the prompt: the next speed tier of the current model, written
// and handed to the worker, or the catalogue asked first.
[[nodiscard]] CommandOutcome speed_tier_key(App& app, platform::MonoTime now);
// `/follow-ups on|off`.
[[nodiscard]] CommandOutcome follow_ups_command(App& app, std::string_view args,
                                                platform::MonoTime now);

// `/peers on|off`: on leaves `peers` out (its default), off writes "off"; the
// session's own peers run on until it ends.
void write_peers_setting(App& app, bool on, platform::MonoTime now);

}  // namespace vx::tui
