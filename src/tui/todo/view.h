// The todo list as the interface shows it: one display row per step with its
// mark, the steps each one still waits for, the counters and a selection
// that stays valid. The sidebar's Todo section and the todo window draw it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ai/money/usage.h"
#include "platform/clock.h"
#include "tui/todo/view_state.h"

namespace vx::core::todo {
struct TodoItem;
class TodoListService;
}  // namespace vx::core::todo

namespace vx::tui {

// Lays a snapshot of the list out into the view; returns the new selection.
std::size_t lay_out_todo(TodoView& view, std::uint32_t generation,
                         std::span<const core::todo::TodoItem> steps);

// Lays the shared list out under its lock.
void lay_out_todo_locked(TodoView& view, core::todo::TodoListService& list);

}  // namespace vx::tui
