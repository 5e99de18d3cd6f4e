// The todo list as the interface shows it: one display row per step with its
// mark, the steps each one still waits for, the counters and a selection
// that stays valid. The sidebar's Todo section and the todo window draw it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ai/usage.h"
#include "platform/clock.h"

namespace vx::core::todo {
struct TodoItem;
class TodoListService;
}  // namespace vx::core::todo

namespace vx::tui {

// The display state of a step.
enum class TodoMark : std::uint8_t { Pending = 0, Waiting = 1, Doing = 2, Done = 3, Blocked = 4 };

struct TodoRow {
  std::string text;  // terminal-safe
  TodoMark state = TodoMark::Pending;
  std::uint64_t spent = 0;  // milliseconds already charged
  std::optional<platform::MonoTime> since;
  bool sub = false;
};

struct TodoRowDetail {
  ai::Usage usage;
  std::string after_text;  // "#3,#5,#7+1": the open steps it waits for
  std::uint32_t id = 0;
  bool just_done = false;
};

// What the todo window is doing; only adding a step matters to the layout.
enum class TodoMode : std::uint8_t { Browse = 0, Edit = 1, Add = 2, After = 3, Reason = 4 };

// Owned by the App, used on the interface thread only. `rows` and `details`
// only grow and keep their strings as buffers; the first `shown` are current.
struct TodoView {
  std::vector<TodoRow> rows;
  std::vector<TodoRowDetail> details;
  std::size_t shown = 0;
  std::vector<std::uint32_t> done_before;
  std::uint32_t generation = 0;
  std::size_t done_count = 0;
  bool has_doing = false;
  std::size_t first_doing = 0;
  std::size_t id_width = 1;
  TodoMode mode = TodoMode::Browse;
  std::optional<std::size_t> pending_confirmation;
  std::size_t selected = 0;
  std::size_t scroll = 0;
  std::size_t height = 0;
  std::size_t detail_rows = 0;
};

// Lays a snapshot of the list out into the view; returns the new selection.
std::size_t lay_out_todo(TodoView& view, std::uint32_t generation,
                         std::span<const core::todo::TodoItem> steps);

// Lays the shared list out under its lock.
void lay_out_todo_locked(TodoView& view, core::todo::TodoListService& list);

}  // namespace vx::tui
