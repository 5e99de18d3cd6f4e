// The subagents of the running turn's `task` calls: followed from the
// turn's events, listed in rows under the input box and in the sidebar's
// Running section while they work.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/turn/event.h"
#include "platform/clock.h"
#include "tui/agents/subagent_entry.h"
#include "tui/app/state.h"

namespace vx::tui {

struct FrameRows;

// A `task` call starting, its subagent's own events (nested under the
// call's id) and the call's end.
void follow_subagent_event(App& app, const core::TurnEvent& e, platform::MonoTime now);
// The turn ended: its subagents that did not report an end were stopped with it.
void end_turn_subagents(App& app, platform::MonoTime now);
// A subagent that outlived its turn (let go, an advisor) ended with `state` (2 finished,
// 4 stopped, else failed); `text` is its answer or why it ended.
void end_background_subagent(App& app, std::string_view id, std::uint8_t state,
                             std::string_view text, platform::MonoTime now);
// A workflow step's subagent started: listed like a let-go one, under its name, so that its
// events, its end and `/agents N` find it.
void start_step_subagent(App& app, std::string_view name, std::string_view type,
                         std::string_view title, std::string_view prompt, platform::MonoTime now);
// One event of a subagent let go to the background.
void background_subagent_step(App& app, std::string_view id, const core::TurnEvent& event,
                              platform::MonoTime now);

// The next live entry from `pos` on, skipping `skip` live entries on the first
// call; `number` counts the live entries from 1. None past the last.
struct LiveSubagent {
  const SubagentEntry* entry = nullptr;
  std::size_t number = 0;
};
[[nodiscard]] std::optional<LiveSubagent> next_live_subagent(const SubagentList& list,
                                                             std::size_t& pos, std::size_t& number,
                                                             std::size_t skip = 0);

// What a subagent row is drawn with: the clock, the theme's escapes and the width.
struct SubagentRowContext {
  platform::MonoTime now{};
  std::string_view dim, prompt, advisor, bold, reset;
  std::size_t width = 0;
};
void subagent_row(const SubagentEntry& entry, const SubagentRowContext& ctx,
                  std::string_view row_style, std::string_view status, std::string_view last,
                  std::string& row);

// The last line the subagent wrote that holds more than white space.
[[nodiscard]] std::string_view subagent_last_line(const SubagentEntry& entry);

// The rows of the live subagents, under the input box; the picked one stands out.
void push_subagent_rows(const App& app, FrameRows& rows);

// Down past the input's last row: the first running subagent under the input
// is picked for the keys. False when none runs.
bool pick_first_running_subagent(App& app);

}  // namespace vx::tui
