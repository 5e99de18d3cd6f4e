// Composing the bottom of the screen (prompt or dialog, calls in progress,
// thinking, the answer's unfinished line, the working line, queued messages,
// the input box) and the clock-driven state behind it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "platform/clock.h"
#include "tui/app/calls.h"
#include "tui/app/state.h"

namespace vx::tui {

// What the working line shows.
struct WorkingState {
  std::uint8_t kind = 2;  // 2 none; 0 shown; 1 shown while a prompt of the person is open
  std::uint64_t calls = 0;
  std::chrono::nanoseconds turn_elapsed{};
  std::optional<std::chrono::nanoseconds> state_elapsed;
  std::string label;
  std::uint64_t subagents = 0;  // running, with the label "subagents"
};

[[nodiscard]] WorkingState working_state_text(const App& app);

// Advances what expires by the clock; first step of every frame.
void sweep_timers(App& app, platform::MonoTime now);

// Fills the App's frame rows and the input cursor.
void render_frame(App& app);

}  // namespace vx::tui
