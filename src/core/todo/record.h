// The todo list as it leaves the process: the JSON array of steps that logs,
// events and progress messages carry, and the <todo> notes for the model.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/todo/list.h"
#include "json/json.h"
#include "json/jsonw.h"
#include "platform/clock.h"

namespace vx::core::todo {

// The steps as one compact array; a running clock counts up to `now`.
void write_todo_record(const std::vector<TodoItem>& items, json::JsonWriter& w,
                       platform::MonoTime now);
[[nodiscard]] std::string todo_record_json(const std::vector<TodoItem>& items,
                                           platform::MonoTime now);
// The steps of a record, repaired (normalise_todo_items); a malformed array
// is the cursor's error.
[[nodiscard]] json::JsonResult<std::vector<TodoItem>> read_todo_record(json::JsonCursor& c);

// The open and workable steps as a note, with their number; none when there
// is no such step.
[[nodiscard]] std::optional<std::pair<size_t, std::string>> render_todo_for_model(
    const std::vector<TodoItem>& items);
[[nodiscard]] bool is_open_steps_note(std::string_view text);
// The note about the person's changes or a restored list; clears the marks,
// the history and both flags. Called with the list's lock held.
[[nodiscard]] std::optional<std::string> take_todo_note(TodoList& list);
[[nodiscard]] std::string render_todo_note(const TodoList& list, bool changed);
// Plain step lines for a workflow step's prompt.
[[nodiscard]] std::string render_todo_lines(const std::vector<TodoItem>& items);
void append_after_note(std::string& text, const std::vector<uint32_t>& waits);

}  // namespace vx::core::todo
