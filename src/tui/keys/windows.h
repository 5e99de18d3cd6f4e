// The keys of the small windows and prompts over the transcript: the choice
// prompt of /new and /restart, the jobs window, the focused sidebar (F6) and
// the rule a refused call offered (Ctrl+N, asked twice); the numbered
// actions the sidebar's rows carry; and their drawing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "tui/app/action.h"
#include "tui/app/state.h"
#include "tui/commands/calls.h"
#include "tui/term/input.h"

namespace vx::tui {

// The choice prompt takes every key while it waits.
[[nodiscard]] KeyOutcome confirm_prompt_keys(App& app, KeyEvent key);

// The job output in the Pager: "k" and Delete stop or remove the job, Esc
// goes back to the jobs window when it came from there.
[[nodiscard]] KeyOutcome job_output_keys(App& app, KeyEvent key, platform::MonoTime now);

// The choice prompt, the jobs window and the focused sidebar, in that order.
[[nodiscard]] KeyOutcome window_keys(App& app, KeyEvent key, platform::MonoTime now);

// F6: the sidebar takes the keys while it has rows that do something.
void focus_sidebar(App& app);

// The keys while a running subagent under the input is picked (Down past the
// input's last row): ↑↓ choose, Enter or → its window, Delete stops it, Esc or ←
// give the keys back. None when nothing is picked or the key goes on.
[[nodiscard]] KeyOutcome picked_subagent_keys(App& app, KeyEvent key, platform::MonoTime now);

// A click on the sidebar's row at that screen row: what Enter does on it with the focus
// there. None on a row that does nothing.
[[nodiscard]] KeyOutcome sidebar_click(App& app, std::size_t screen_row, platform::MonoTime now);

// Ctrl+N writes the offered rule.
[[nodiscard]] KeyOutcome offered_rule_keys(App& app, KeyEvent key);

void open_jobs_window(App& app);

// How long an ended job stays listed when `jobs_keep` is unset: ten minutes.
inline constexpr std::uint32_t kJobsKeepSeconds = 600;

// When the next ended job leaves: `jobs_keep` after the model heard of its
// end (a job the model has not heard of, or whose output the Pager shows,
// stays). None when no job is to leave.
[[nodiscard]] std::optional<platform::MonoTime> job_expiry_due(const App& app);

// Takes out of the session's jobs, with their logs, the ended jobs whose time
// is up, as k does; the model then hears that they were removed. True when
// one went.
bool expire_ended_jobs(App& app, platform::MonoTime now);

// The job's output in the Pager.
void open_job_output(App& app, std::uint32_t id, bool from_window);

[[nodiscard]] CommandOutcome run_numbered_action(App& app, std::uint16_t action,
                                                 std::uint16_t argument, platform::MonoTime now);

// The open prompt or window over the transcript, when one is.
[[nodiscard]] bool push_small_window(App& app, std::vector<std::string>& rows);

// The sidebar's rows as drawn: the focused one marked.
void mark_focused_sidebar_row(const App& app, std::vector<std::string>& rows);

}  // namespace vx::tui
