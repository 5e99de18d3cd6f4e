// The todo window: the shared todo list as rows the person marks, rewords,
// adds, blocks, orders and removes with single keys, and its drawing.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "tui/app/action.h"
#include "tui/app/state.h"
#include "tui/term/input.h"

namespace vx::tui {

// Lays the shared list out again after a change made elsewhere, keeping the window's mode
// and selection.
void relayout_todo(TodoPart& todo);
// The person changed the list: the session's journal takes it now, not at the next turn's
// end, so that a list edited between turns is still there after a continue.
void record_person_todo_edit(App& app);
// Opens the window over the transcript on the list as it stands.
void open_todo_window(App& app, std::optional<std::size_t> step = std::nullopt);  // on that row

// Every key while the window is open; it takes them all.
[[nodiscard]] CommandOutcome todo_window_key(App& app, KeyEvent key, platform::MonoTime now);

// A paste reaches the field while an edit is under way, and nothing else.
void paste_into_todo_window(TodoPart& todo, std::string_view text);

// The window's rows, when it is open.
[[nodiscard]] bool push_todo_window(TodoPart& todo, const ScreenState& screen,
                                    std::vector<std::string>& rows);

}  // namespace vx::tui
