// The todo layout: marks, waiting links, counters, selection and scroll.
#include "tui/todo/view.h"

#include <algorithm>

#include "core/todo/list.h"
#include "core/todo/service.h"
#include "tui/transcript/rows.h"
#include "tui/term/fold.h"

namespace vx::tui {

namespace {

using core::todo::TodoItem;
using core::todo::TodoState;

// The list holds at most 50 steps: a linear scan is the cheap way.
bool names_open_step(std::span<const TodoItem> steps, std::uint32_t id) {
  for (const TodoItem& s : steps) {
    if (s.id == id && s.state != TodoState::Done) return true;
  }
  return false;
}

TodoMark todo_view_mark_of(const TodoItem& step, std::span<const TodoItem> steps) {
  switch (step.state) {
    case TodoState::Doing:
      return TodoMark::Doing;
    case TodoState::Done:
      return TodoMark::Done;
    case TodoState::Blocked:
      return TodoMark::Blocked;
    case TodoState::Todo:
      break;
  }
  for (std::uint32_t id : step.after) {
    if (names_open_step(steps, id)) return TodoMark::Waiting;
  }
  return TodoMark::Pending;
}

void write_after_text(const TodoItem& step, std::span<const TodoItem> steps, std::string& out) {
  std::size_t open = 0;
  for (std::uint32_t id : step.after) {
    if (names_open_step(steps, id)) ++open;
  }
  std::size_t written = 0;
  for (std::uint32_t id : step.after) {
    if (!names_open_step(steps, id)) continue;
    if (written == 3) {
      out += '+';
      push_decimal(open - 3, out);
      return;
    }
    if (written > 0) out += ',';
    out += '#';
    push_decimal(id, out);
    ++written;
  }
}

}  // namespace

std::size_t lay_out_todo(TodoView& view, std::uint32_t generation,
                         std::span<const TodoItem> steps) {
  const std::size_t n = steps.size();
  view.generation = generation;
  if (view.rows.size() < n) {
    view.rows.resize(n);
    view.details.resize(n);
  }
  for (std::size_t i = 0; i < n; ++i) {
    const TodoItem& step = steps[i];
    TodoRow& row = view.rows[i];
    row.state = todo_view_mark_of(step, steps);
    row.text.clear();
    push_shown_text(step.text, row.text);
    row.spent = step.spent_ms;
    row.since = step.started;
    row.sub = step.under != 0;
    TodoRowDetail& d = view.details[i];
    d.usage = step.usage;
    d.id = step.id;
    d.after_text.clear();
    if (step.state != TodoState::Done) write_after_text(step, steps, d.after_text);
  }
  view.shown = n;
  view.pending_confirmation.reset();
  view.done_count = 0;
  view.has_doing = false;
  std::uint32_t largest = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (steps[i].state == TodoState::Done) ++view.done_count;
    if (steps[i].state == TodoState::Doing && !view.has_doing) {
      view.has_doing = true;
      view.first_doing = i;
    }
    largest = std::max(largest, steps[i].id);
  }
  if (n > 0 && !view.has_doing) view.first_doing = n;
  view.id_width = decimal_width(largest);
  const std::size_t rows = n + (view.mode == TodoMode::Add ? 1 : 0);
  view.selected = rows == 0 ? 0 : std::min(view.selected, rows - 1);
  const std::size_t page = std::max<std::size_t>(view.height, 1);
  const std::size_t s = std::min({view.scroll, rows > page ? rows - page : 0, view.selected});
  view.scroll = view.selected < s + page ? s : view.selected - page + 1;
  return view.selected;
}

void lay_out_todo_locked(TodoView& view, core::todo::TodoListService& list) {
  list.read_locked(
      [&](const core::todo::TodoList& l) { lay_out_todo(view, l.generation, l.items); });
}

}  // namespace vx::tui
