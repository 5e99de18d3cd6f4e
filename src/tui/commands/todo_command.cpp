// The /todo command.
#include "tui/commands/todo_command.h"

#include <fmt/format.h>

#include <string>

#include "core/lang/lang.h"
#include "core/todo/list.h"
#include "core/todo/service.h"
#include "core/workflow/from_todo.h"
#include "platform/text/strings.h"
#include "platform/text/unicode_space.h"
#include "tui/commands/workflow_command.h"
#include "tui/todo/window.h"
#include "tui/workflow/plan_sheet.h"
#include "tui/workflow/window.h"
#include "tui/transcript/rows.h"
#include "tui/commands/calls.h"
#include "tui/todo/view.h"

namespace vx::tui {

namespace {

using core::todo::TodoEdit;

constexpr std::string_view kTodoCommandUsage =
    "`/todo` — the window · `/todo add TEXT` · `/todo done N` · `/todo rm N` · "
    "`/todo after N M…` · `/todo clear` · `/todo run [NAME|TASK]` · `/todo template NAME "
    "[TASK]` · `/todo status` · `/todo runs`";

CommandOutcome todo_command_usage(App& app) {
  push_notice(app, core::translate(kTodoCommandUsage), StyleSlot::text);
  return OutDone{};
}

// The step number a word gives ("#3" and "+3" give 3 too); none when the
// word is no number.
std::optional<std::uint64_t> step_number(std::string_view word) {
  while (word.starts_with('#')) word.remove_prefix(1);
  return platform::parse_plus_decimal(word, UINT32_MAX);
}

// The position of the step shown under number `n`; past the end of the list
// when no step carries it, so that the merge refuses it in its own words.
std::size_t step_position(App& app, std::uint64_t n) {
  std::size_t at = SIZE_MAX;
  app.todo.list->read_locked([&](const core::todo::TodoList& list) {
    for (std::size_t i = 0; i < list.items.size(); ++i) {
      if (list.items[i].id == n) at = i;
    }
  });
  return at;
}

CommandOutcome apply(App& app, const TodoEdit& edit, platform::MonoTime now) {
  if (auto refused = app.todo.list->merge(edit, now)) {
    const std::string_view prefix = core::interface_is_russian() ? "план: " : "todo: ";
    push_notice(app, std::string(prefix) + std::string(core::translate(*refused)),
                StyleSlot::text);
    return OutDone{};
  }
  record_person_todo_edit(app);
  lay_out_todo_locked(app.todo.view, *app.todo.list);
  if (app.todo.view.shown == 0) {
    show_flash(app, core::translate("todo: the list is cleared"), now);
  } else {
    show_flash(app,
               fmt::format(fmt::runtime(core::translate("todo: {}/{} done")),
                           app.todo.view.done_count, app.todo.view.shown),
               now);
  }
  // The worker reads the shared list and the person's marks at its next request.
  return OutDone{};
}

// The open steps go to the workflow wizard; with none open, the saved workflows and
// templates to pick from.
CommandOutcome run_open_steps(App& app) {
  app.todo.view.mode = TodoMode::Browse;
  app.todo.view.pending_confirmation.reset();
  app.todo.window.field.text.clear();
  app.todo.window.field.cursor = 0;
  std::optional<core::workflow::WorkflowPlan> plan;
  app.todo.list->read_locked(
      [&](const core::todo::TodoList& list) { plan = core::workflow::todo_workflow_template(list); });
  close_work_windows(app);
  if (plan)
    open_plan_sheet(app, std::move(*plan), {});
  else
    open_picker(app);
  return OutDone{};
}

}  // namespace

WordAndRest split_first_word(std::string_view text) {
  text = platform::trim_unicode_space(text);
  std::size_t end = 0;
  while (end < text.size() && platform::unicode_space_at(text.substr(end)) == 0) ++end;
  return {text.substr(0, end), platform::trim_unicode_space(text.substr(end))};
}

CommandOutcome todo_command(App& app, std::string_view args, platform::MonoTime now) {
  const auto [word, rest] = split_first_word(args);
  if (!app.todo.list) {
    push_notice(app, core::translate("todo: this session keeps no todo list"), StyleSlot::text);
    return OutDone{};
  }
  if (word.empty()) {
    open_todo_window(app);
    return OutDone{};
  }
  if (word == "run") {
    if (!rest.empty()) return run_workflow_command(app, rest, now);
    return run_open_steps(app);
  }
  for (std::string_view w : {"runs", "open", "again", "model", "status", "template"}) {
    if (word == w) return run_workflow_command(app, args, now);
  }
  if ((word == "list" || word == "workflows") && rest.empty()) {
    open_picker(app);
    return OutDone{};
  }
  if (word == "add") return apply(app, TodoEdit{TodoEdit::Add{app.todo.list->snapshot_items().size(), std::string(rest)}}, now);
  if (word == "clear") {
    if (app.todo.list->snapshot_items().empty()) {
      push_notice(app, core::translate("todo: the list is empty already"), StyleSlot::text);
      return OutDone{};
    }
    return apply(app, TodoEdit{TodoEdit::Clear{}}, now);
  }
  const bool numbered = word == "done" || word == "rm" || word == "drop" || word == "after";
  const auto [number, more] = split_first_word(rest);
  const std::optional<std::uint64_t> n = numbered ? step_number(number) : std::nullopt;
  if (!n) return todo_command_usage(app);
  // A well-formed number that no step carries is no slip of the grammar: the
  // person hears that there is no such step, as the window says it.
  const std::size_t at = step_position(app, *n);
  if (word == "done") {
    return apply(app, TodoEdit{TodoEdit::SetState{at, core::todo::TodoState::Done}}, now);
  }
  if (word == "rm" || word == "drop") {
    return apply(app, TodoEdit{TodoEdit::Remove{at}}, now);
  }
  return apply(app, TodoEdit{TodoEdit::SetWaits{at, core::todo::parse_step_numbers(more)}}, now);
}

}  // namespace vx::tui
