// The status line: the one row under the input box that says which model
// answers, what the session is doing and what deserves attention, written
// on a column budget so that it never wraps.
#pragma once

#include <string>
#include <string_view>

#include "ai/money/usage.h"
#include "tui/transcript/rows.h"
#include "tui/render/theme.h"

namespace vx::core {
struct AgentSession;
struct Settings;
}  // namespace vx::core

namespace vx::tui {

struct App;

// Gives the App what the status line and the sidebar read from the session:
// the shared permission mode, the todo list, and the sidebar setting.
void connect_status_sources(App& app, core::AgentSession& session, const core::Settings* settings);

// Appends the status line to an emptied row, at the main area's width.
void status_line(const App& app, std::string& row);

// The optional segments of the figures; each writes nothing when it has
// nothing to say.
void push_context_segment(const App& app, SegmentWriter& w);
void push_cache_segment(const App& app, SegmentWriter& w);
void push_todo_segment(const App& app, SegmentWriter& w);
void push_jobs_segment(const App& app, SegmentWriter& w);
void push_git_segment(const App& app, SegmentWriter& w);
void push_limit_left_segment(const App& app, SegmentWriter& w);

// Adds the counts to the session's token totals (the sidebar, the status line and /usage
// read them); the context in use is left as it is.
void add_session_tokens(App& app, const ai::Usage& usage);

// Keeps the figures of one answered request: its counts as the context in
// use, added to the session's totals.
void note_step_usage(App& app, const ai::Usage& usage);

// Tells the session's status thread what the session is about: its title,
// else the step of the todo list being done, else the goal, else the first
// line of the person's first request. Its peers read it as the record's
// `doing`.
void post_session_title(const App& app);

// The escape of an effort level's style ("low" .. "max"); empty for any
// other word.
[[nodiscard]] const std::string& effort_style(const Theme& theme, std::string_view level);

// Whether the sidebar stands beside the transcript: shown, the terminal at
// least 120 columns wide and the setting not off.
[[nodiscard]] bool sidebar_on_screen(const App& app);

}  // namespace vx::tui
