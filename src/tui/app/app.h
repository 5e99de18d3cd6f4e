// The interactive session's application core: applies each interface event
// to the App, returns what the session loop must do next, and draws frames.
// Everything here runs on the interface thread.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "platform/clock.h"
#include "tui/app/action.h"
#include "tui/app/calls.h"
#include "tui/app/event.h"
#include "tui/app/state.h"
#include "tui/term/terminal.h"

namespace vx::tui {

// Complete input left in the buffer by a read that produced a request; the
// loop calls decode_buffered_input before waiting for the next event.
[[nodiscard]] bool app_has_buffered_input(const App& app);
[[nodiscard]] AppAction decode_buffered_input(App& app, platform::MonoTime now);

// The timer step, once per pass of the loop: a due retry of a turn the
// provider made wait, then a lone Esc whose wait is over. NothingDue when
// nothing was due.
[[nodiscard]] AppAction app_timer_step(App& app, platform::MonoTime now);
// The earliest instant at which app_timer_step or the working line needs the
// loop awake; none when nothing waits.
[[nodiscard]] std::optional<platform::MonoTime> app_next_wakeup(const App& app,
                                                                platform::MonoTime now);

// Reads the terminal's size on `fd` (80 by 24 when it answers 0) and applies
// a change as a Resize event.
void poll_window_size(App& app, int fd, platform::MonoTime now);

// Composes the screen and writes what changed to `fd` in one write. On a
// write error the pending transcript rows stay for the next try.
[[nodiscard]] std::expected<void, std::string> draw_frame(App& app, int fd, platform::MonoTime now);

}  // namespace vx::tui
