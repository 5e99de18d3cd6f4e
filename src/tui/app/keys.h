// Routing of every decoded terminal input: the open prompt or dialog, the
// main key bindings, then the line editor; and the lone Esc that becomes a
// key once its wait is over.
#pragma once

#include <optional>

#include "platform/clock.h"
#include "tui/app/action.h"
#include "tui/app/event.h"
#include "tui/app/state.h"
#include "tui/app/calls.h"

namespace vx::tui {

// A lone ESC left at the end of a read waits this long for the rest of a
// sequence; longer when it came at the end of a longer chunk.
inline constexpr auto kEscWait = std::chrono::milliseconds(50);
inline constexpr auto kEscWaitLong = std::chrono::milliseconds(300);

// One decoded input off the App's buffer, in owned form; none when the
// buffer holds no complete one.
[[nodiscard]] std::optional<InputEvent> drain_input_events(App& app);

// When exactly one ESC byte is left undecoded and none was flushed yet, it
// becomes the Esc key.
[[nodiscard]] AppAction flush_pending_escape(App& app, platform::MonoTime now);

// Sets the lone-Esc deadline when the buffer ends in a lone ESC.
void arm_esc_deadline(App& app, platform::MonoTime now);

}  // namespace vx::tui
