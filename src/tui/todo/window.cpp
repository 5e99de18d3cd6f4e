// The todo window's keys, its field and the edits it hands to the list.
#include "tui/todo/window.h"

#include <algorithm>

#include "core/lang/lang.h"
#include "core/todo/list.h"
#include "core/todo/service.h"
#include "tui/commands/calls.h"
#include "tui/term/fold.h"
#include "tui/transcript/row_builders.h"
#include "tui/transcript/rows.h"

namespace vx::tui {

namespace {

using core::todo::TodoEdit;
using core::todo::TodoState;

bool todo_window_plain(KeyEvent key, KeyKind kind) {
  return key.kind() == kind && key.mods == 0;
}
bool plain_char(KeyEvent key, char32_t c) {
  return key.kind() == KeyKind::Char && key.mods == 0 && key.ch() == c;
}
bool todo_window_ctrl(KeyEvent key, char32_t c) {
  return key.kind() == KeyKind::Char && key.mods == kCtrl && key.ch() == c;
}

std::size_t page_of(const TodoView& v) {
  return std::max<std::size_t>(v.height, 1);
}

// The selection kept within the rows and on the page.
void keep_selection(TodoView& v) {
  const std::size_t rows = v.shown + (v.mode == TodoMode::Add ? 1 : 0);
  v.selected = rows == 0 ? 0 : std::min(v.selected, rows - 1);
  const std::size_t page = page_of(v);
  const std::size_t s = std::min({v.scroll, rows > page ? rows - page : 0, v.selected});
  v.scroll = v.selected < s + page ? s : v.selected - page + 1;
}

// Hands one edit to the list's merge: a refusal stays as the window's error
// line; an accepted edit lays the list out again with the selection on the
// step it touched.
bool apply_todo_update(TodoPart& todo, const TodoEdit& edit, platform::MonoTime now) {
  if (auto refused = todo.list->merge(edit, now)) {
    todo.window.error = std::string(core::translate(*refused));
    return false;
  }
  if (const auto* add = std::get_if<TodoEdit::Add>(&edit.edit)) todo.view.selected = add->position;
  if (const auto* move = std::get_if<TodoEdit::Move>(&edit.edit)) {
    if (move->up) {
      todo.view.selected = move->position > 0 ? move->position - 1 : 0;
    } else {
      todo.view.selected = move->position + 1;
    }
  }
  relayout_todo(todo);
  return true;
}

void end_edit(TodoView& v) {
  v.mode = TodoMode::Browse;
}

void todo_window_close_window(TodoPart& todo) {
  todo.window.open = false;
  end_edit(todo.view);
  todo.view.pending_confirmation.reset();
}

void start_edit(TodoPart& todo, TodoMode mode, std::size_t at, std::string text) {
  todo.view.mode = mode;
  todo.window.edit_at = at;
  todo.window.field.text = std::move(text);
  todo.window.field.cursor = todo.window.field.text.size();
}

std::vector<std::uint32_t> waits_of(TodoPart& todo, std::size_t at) {
  std::vector<std::uint32_t> out;
  todo.list->read_locked([&](const core::todo::TodoList& list) {
    if (at < list.items.size()) out = list.items[at].after;
  });
  return out;
}

void start_waits_edit(TodoPart& todo, std::size_t at) {
  std::string text;
  for (std::uint32_t id : waits_of(todo, at)) {
    if (!text.empty()) text += ' ';
    text += std::to_string(id);
  }
  start_edit(todo, TodoMode::After, at, std::move(text));
}

CommandOutcome changed(bool applied) {
  // The worker reads the list and the person's marks at its next request.
  (void)applied;
  return OutDone{};
}

CommandOutcome commit_edit(TodoPart& todo, platform::MonoTime now) {
  TodoView& v = todo.view;
  TodoWindow& w = todo.window;
  const TodoMode mode = v.mode;
  const std::size_t at = w.edit_at;
  std::string text = std::move(w.field.text);
  w.field.text.clear();
  w.field.cursor = 0;
  end_edit(v);
  switch (mode) {
    case TodoMode::Edit: {
      std::string now_text;
      todo.list->read_locked([&](const core::todo::TodoList& list) {
        if (at < list.items.size()) now_text = list.items[at].text;
      });
      if (text == now_text) return OutDone{};
      return changed(apply_todo_update(todo, TodoEdit{TodoEdit::Reword{at, std::move(text)}}, now));
    }
    case TodoMode::Add:
      return changed(apply_todo_update(todo, TodoEdit{TodoEdit::Add{at, std::move(text)}}, now));
    case TodoMode::After: {
      std::vector<std::uint32_t> ids = core::todo::parse_step_numbers(text);
      std::optional<std::vector<std::uint32_t>> waits;
      todo.list->read_locked([&](const core::todo::TodoList& list) {
        if (at < list.items.size()) waits = list.items[at].after;
      });
      if (waits && *waits == ids) return OutDone{};
      return changed(
          apply_todo_update(todo, TodoEdit{TodoEdit::SetWaits{at, std::move(ids)}}, now));
    }
    case TodoMode::Reason:
      return changed(apply_todo_update(todo, TodoEdit{TodoEdit::Block{at, std::move(text)}}, now));
    case TodoMode::Browse:
      break;
  }
  return OutDone{};
}

CommandOutcome edit_key(TodoPart& todo, KeyEvent key, platform::MonoTime now) {
  TodoView& v = todo.view;
  if (todo_window_plain(key, KeyKind::Esc)) {
    if (v.mode == TodoMode::Add && v.selected > 0) --v.selected;
    end_edit(v);
    keep_selection(v);
    return OutDone{};
  }
  if (todo_window_plain(key, KeyKind::Enter)) return commit_edit(todo, now);
  (void)text_field_key(todo.window.field, key);
  return OutDone{};
}

CommandOutcome remove_selected(TodoPart& todo, platform::MonoTime now) {
  return changed(apply_todo_update(todo, TodoEdit{TodoEdit::Remove{todo.view.selected}}, now));
}

CommandOutcome todo_window_prompt_key(TodoPart& todo, KeyEvent key, platform::MonoTime now) {
  TodoView& v = todo.view;
  TodoWindow& w = todo.window;
  if (key == w.remove_key) {
    v.pending_confirmation.reset();
    return remove_selected(todo, now);
  }
  if (key.kind() == KeyKind::Char && (key.mods & ~kShift) == 0) {
    v.pending_confirmation.reset();
    if (key.ch() == 'y' || key.ch() == 'Y') return remove_selected(todo, now);
    return OutDone{};
  }
  if (todo_window_plain(key, KeyKind::Enter)) {
    v.pending_confirmation.reset();
    if (w.remove_chosen) return remove_selected(todo, now);
    return OutDone{};
  }
  if (todo_window_plain(key, KeyKind::Tab) || todo_window_plain(key, KeyKind::Left) ||
      todo_window_plain(key, KeyKind::Right)) {
    w.remove_chosen = !w.remove_chosen;
    return OutDone{};
  }
  v.pending_confirmation.reset();
  return OutDone{};
}

void todo_window_move_selection(TodoView& v, KeyEvent key) {
  const std::size_t last = v.shown == 0 ? 0 : v.shown - 1;
  const std::size_t page = std::max<std::size_t>(v.height, 1);
  auto back = [&](std::size_t by) { v.selected = v.selected > by ? v.selected - by : 0; };
  auto on = [&](std::size_t by) { v.selected = std::min(v.selected + by, last); };
  switch (key.kind()) {
    case KeyKind::Up:
      back(1);
      break;
    case KeyKind::Down:
      on(1);
      break;
    case KeyKind::Home:
      v.selected = 0;
      break;
    case KeyKind::End:
      v.selected = last;
      break;
    case KeyKind::PageUp:
      back(page);
      break;
    case KeyKind::PageDown:
      on(page);
      break;
    case KeyKind::WheelBack:
      back(3);
      break;
    case KeyKind::WheelForward:
      on(3);
      break;
    default:
      return;
  }
  keep_selection(v);
}

CommandOutcome browse_key(App& app, KeyEvent key, platform::MonoTime now) {
  TodoPart& todo = app.todo;
  TodoView& v = todo.view;
  const bool on_row = v.selected < v.shown;
  const TodoMark mark = on_row ? v.rows[v.selected].state : TodoMark::Pending;
  if (key.kind() == KeyKind::Function && key.number() == 1 && key.mods == 0) {
    open_key_table(app);
    return OutDone{};
  }
  if (todo_window_plain(key, KeyKind::Esc)) {
    todo_window_close_window(todo);
    return OutDone{};
  }
  if (plain_char(key, 'r')) {
    todo_window_close_window(todo);
    return todo_command(app, "run", now);
  }
  if (plain_char(key, 's')) {
    todo_window_close_window(todo);
    return todo_command(app, "status", now);
  }
  if (todo_window_ctrl(key, 'n')) {
    const std::size_t at = v.shown == 0 ? 0 : std::min(v.selected + 1, v.shown);
    start_edit(todo, TodoMode::Add, at, "");
    v.selected = at;
    keep_selection(v);
    return OutDone{};
  }
  if ((key.kind() == KeyKind::Up || key.kind() == KeyKind::Down) && key.mods == kCtrl) {
    if (!on_row) return OutDone{};
    return changed(apply_todo_update(
        todo, TodoEdit{TodoEdit::Move{v.selected, key.kind() == KeyKind::Up}}, now));
  }
  if (on_row) {
    if (plain_char(key, ' ')) {
      const TodoState to = mark == TodoMark::Done ? TodoState::Todo : TodoState::Done;
      return changed(apply_todo_update(todo, TodoEdit{TodoEdit::SetState{v.selected, to}}, now));
    }
    if (todo_window_plain(key, KeyKind::Right)) {
      const TodoState to = mark == TodoMark::Doing ? TodoState::Todo : TodoState::Doing;
      return changed(apply_todo_update(todo, TodoEdit{TodoEdit::SetState{v.selected, to}}, now));
    }
    if (todo_window_plain(key, KeyKind::Enter)) {
      std::string text;
      todo.list->read_locked([&](const core::todo::TodoList& list) {
        if (v.selected < list.items.size()) text = list.items[v.selected].text;
      });
      start_edit(todo, TodoMode::Edit, v.selected, std::move(text));
      return OutDone{};
    }
    if (plain_char(key, 'a')) {
      start_waits_edit(todo, v.selected);
      return OutDone{};
    }
    if (plain_char(key, 'b')) {
      if (mark == TodoMark::Blocked) {
        return changed(apply_todo_update(todo, TodoEdit{TodoEdit::Unblock{v.selected}}, now));
      }
      start_edit(todo, TodoMode::Reason, v.selected, "");
      return OutDone{};
    }
    if (todo_window_ctrl(key, 'x')) {
      v.pending_confirmation = v.selected;
      todo.window.remove_key = key;
      todo.window.remove_chosen = false;
      return OutDone{};
    }
  }
  if (key.mods != kCtrl || (key.kind() != KeyKind::Up && key.kind() != KeyKind::Down)) {
    todo_window_move_selection(v, key);
  }
  return OutDone{};
}

// The field with a block cursor at its byte position.
std::string field_text(const TextField& f) {
  const std::size_t at = std::min(f.cursor, f.text.size());
  return f.text.substr(0, at) + "▏" + f.text.substr(at);
}

}  // namespace

void relayout_todo(TodoPart& todo) {
  if (!todo.list) return;
  const TodoMode mode = todo.view.mode;
  lay_out_todo_locked(todo.view, *todo.list);
  todo.view.mode = mode;
  keep_selection(todo.view);
}

void open_todo_window(App& app, std::optional<std::size_t> step) {
  TodoPart& todo = app.todo;
  close_pager_and_list_view(app);
  app.jobs.window.open = false;
  todo.window.open = true;
  todo.window.error.clear();
  todo.view.mode = TodoMode::Browse;
  relayout_todo(todo);
  // The window opens where the work is: the first step ready to do, else
  // the first not done, else the top.
  TodoView& v = todo.view;
  const std::size_t rows = std::min(v.shown, v.rows.size());
  auto first = [&](auto wanted) -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < rows; ++i)
      if (wanted(v.rows[i].state)) return i;
    return std::nullopt;
  };
  std::optional<std::size_t> at;
  if (step && *step < rows) at = step;
  if (!at) at = first([](TodoMark m) { return m == TodoMark::Pending; });
  if (!at) at = first([](TodoMark m) { return m != TodoMark::Done; });
  v.selected = at.value_or(0);
  keep_selection(v);
}

void record_person_todo_edit(App& app) {
  app.turn.worker_outbox.push_back(core::WorkerCommand::of(core::WorkerCommandKind::WriteGoalLog));
}

CommandOutcome todo_window_key(App& app, KeyEvent key, platform::MonoTime now) {
  TodoPart& todo = app.todo;
  todo.window.error.clear();
  if (!todo.list) {
    todo_window_close_window(todo);
    return OutDone{};
  }
  const std::uint32_t before = todo.list->change_count();
  const CommandOutcome out = todo.view.mode != TodoMode::Browse ? edit_key(todo, key, now)
                             : todo.view.pending_confirmation
                                 ? todo_window_prompt_key(todo, key, now)
                                 : browse_key(app, key, now);
  if (todo.list && todo.list->change_count() != before) record_person_todo_edit(app);
  return out;
}

void paste_into_todo_window(TodoPart& todo, std::string_view text) {
  if (todo.view.mode == TodoMode::Browse) return;
  paste_into_field(todo.window.field, text);
}

bool push_todo_window(TodoPart& todo, const ScreenState& screen, std::vector<std::string>& rows) {
  if (!todo.window.open || !todo.list) return false;
  TodoView& v = todo.view;
  const TodoWindow& w = todo.window;
  const std::size_t width = std::max<std::size_t>(screen.content_width, 1);
  v.height = screen.rows > 10 ? screen.rows - 10u : 1;
  keep_selection(v);
  FrameRows f;
  const std::string title = std::string(core::translate("todo")) + " · " +
                            std::to_string(v.done_count) + "/" + std::to_string(v.shown);
  frame_top_border(screen.theme, f, width, title, "");
  const bool adding = v.mode == TodoMode::Add;
  const std::size_t count = v.shown + (adding ? 1 : 0);
  if (count == 0) {
    frame_text_row(core::translate("the list is empty: Ctrl+N — a new step"), StyleSlot::dim,
                   screen.theme, width, f);
  }
  for (std::size_t i = v.scroll; i < count && i < v.scroll + page_of(v); ++i) {
    const bool selected = i == v.selected;
    std::string text = selected ? "▸ " : "  ";
    if (adding && i == w.edit_at) {
      text += "+ " + field_text(w.field);
      frame_text_row(text, StyleSlot::prompt, screen.theme, width, f);
      continue;
    }
    const std::size_t at = adding && i > w.edit_at ? i - 1 : i;
    const TodoRow& row = v.rows[at];
    if (v.mode == TodoMode::Browse || adding || at != w.edit_at) {
      std::string& line = next_frame_row(f);
      const std::size_t inner = width >= 4 ? width - 4 : 0;
      line += screen.theme.style(StyleSlot::dim);
      line += "│ ";
      line += screen.theme.style(selected ? StyleSlot::prompt : StyleSlot::text);
      std::size_t used = push_fitted(text, inner, line);
      used += todo_step_row(v, screen.theme, inner - used, at, line);
      line += screen.theme.reset;
      frame_row_end(inner - used, screen.theme, line);
      continue;
    }
    text +=
        std::string(todo_mark_look(row.state).glyph) + "#" + std::to_string(v.details[at].id) + " ";
    if (v.mode == TodoMode::After)
      text += row.text + " · " + std::string(core::translate("after: "));
    if (v.mode == TodoMode::Reason)
      text += row.text + " · " + std::string(core::translate("blocked by: "));
    text += field_text(w.field);
    frame_text_row(text, selected ? StyleSlot::prompt : StyleSlot::text, screen.theme, width, f);
  }
  if (!w.error.empty()) frame_text_row(w.error, StyleSlot::error, screen.theme, width, f);
  if (v.pending_confirmation) {
    const std::string go(core::translate("remove"));
    const std::string keep(core::translate("keep"));
    const std::string choice =
        w.remove_chosen ? "  " + keep + " ▸ " + go : "▸ " + keep + "   " + go;
    frame_text_row(choice, StyleSlot::prompt, screen.theme, width, f);
  }
  const std::string_view hint =
      v.mode != TodoMode::Browse
          ? "Enter — keep the change · Esc — drop it"
          : "Space done · → doing · Enter words · a after · b blocked · Ctrl+N new · Ctrl+X "
            "remove · Ctrl+↑↓ order · r run · Esc close";
  frame_dim_text_row(width, core::translate(hint), screen.theme, f);
  frame_bottom_border(screen.theme, width, "└", "┘", f);
  for (std::size_t i = 0; i < f.index; ++i) rows.push_back(std::move(f.rows[i]));
  return true;
}

}  // namespace vx::tui
