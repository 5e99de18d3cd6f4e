// The todo list's display rows as the App holds them (tui/todo/view.h lays
// them out).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ai/money/usage.h"
#include "platform/clock.h"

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
};

// What the todo window is doing; only adding a step matters to the layout.
enum class TodoMode : std::uint8_t { Browse = 0, Edit = 1, Add = 2, After = 3, Reason = 4 };

// Owned by the App, used on the interface thread only. `rows` and `details`
// only grow and keep their strings as buffers; the first `shown` are current.
struct TodoView {
  std::vector<TodoRow> rows;
  std::vector<TodoRowDetail> details;
  std::size_t shown = 0;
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
};

}  // namespace vx::tui
