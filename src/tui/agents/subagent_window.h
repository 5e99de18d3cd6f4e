// What the interface keeps of one subagent beyond its row: the steps it took, the verdicts on
// its calls, what it spent and how it ended; and the window `/agents N` opens on it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/turn/event.h"
#include "platform/clock.h"
#include "tui/app/state.h"
#include "tui/agents/subagent_entry.h"

namespace vx::tui {

// The pager kind of a subagent's window.
inline constexpr std::uint8_t kPagerSubagent = 13;

// How an event changed the entry's steps.
enum class StepChange : std::uint8_t { None, Extended, Added };

// Applies one of the subagent's own events to its entry: text and thinking, its calls with
// the verdicts they got, failures, letters from the person, step ends and spend.
StepChange crew_rows(SubagentEntry& entry, const core::TurnEvent& inner);

// A delta of answer text (true) or thinking (false) split into step rows.
StepChange append_subagent_text(SubagentEntry& entry, bool answer, std::string_view delta);

// "1.5k tok · 600 tps · ~$0.02 · 3 approved".
void subagent_usage_text(const SubagentEntry& entry, std::string& out, platform::MonoTime now);

// " 3 ◐ general · scan the tree · 42s · 2 steps · 1.5k tok · stopping".
void subagent_summary_row(std::string& out, std::uint64_t number, const SubagentEntry& entry,
                          platform::MonoTime now);

// Prices what the subagent spent with the session model's prices, when they are known.
void refresh_subagent_cost(App& app, SubagentEntry& entry);

// Opens the window of subagent `number`, or a notice when the list holds no such subagent.
void subagent_window_text(App& app, std::uint64_t number, platform::MonoTime now);

// The open window of the subagent named `id`, rebuilt when it follows its end; a window
// scrolled back is left where the person put it.
void refresh_subagent_window(App& app, std::string_view id, platform::MonoTime now);

// A prompt or an answer cut to 65,536 bytes at a character boundary, "\n…" after a cut.
[[nodiscard]] std::string bounded_subagent_text(std::string_view text);

// Records the end: the time it ran, its state and its answer (or why it ended).
void mark_subagent_ended(SubagentEntry& entry, bool failed, std::string_view text,
                         platform::MonoTime now);

// The number of the subagent whose window is open; none when the pager shows no subagent.
[[nodiscard]] std::optional<std::uint64_t> shown_subagent(const App& app);

// Subagent `number` as the rows and /agents count: its place in the list from 1, dropped
// entries included; none when the list no longer or not yet holds it.
[[nodiscard]] SubagentEntry* subagent_by_number(App& app, std::uint64_t number);

}  // namespace vx::tui
