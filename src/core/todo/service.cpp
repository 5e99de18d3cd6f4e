// The shared todo list.
#include "core/todo/service.h"

#include "core/agent_session.h"
#include "core/todo/record.h"
#include "core/todo/update.h"

namespace vx::core::todo {

TodoService::Answer TodoListService::update(std::string_view raw_arguments,
                                            platform::MonoTime now) {
  auto items = parse_todo_tool_args(raw_arguments);
  if (!items) return {.text = std::move(items.error()), .is_error = true};
  std::lock_guard lock(mu_);
  auto answer = apply_todo_update(list_, std::move(*items), now);
  if (!answer) return {.text = std::move(answer.error()), .is_error = true};
  return {.text = std::move(*answer)};
}

void TodoListService::mark_history_replaced() {
  std::lock_guard lock(mu_);
  // The model lost the list with the history it saw: show it again.
  list_.show_at_next_turn = !list_.items.empty();
}

void TodoListService::reset_for_new_conversation() {
  std::lock_guard lock(mu_);
  clear_todo_list(list_);
}

uint32_t TodoListService::change_count() {
  std::lock_guard lock(mu_);
  return list_.generation;
}

std::string TodoListService::steps_json() {
  std::lock_guard lock(mu_);
  return todo_record_json(list_.items, platform::system_clock().mono_now());
}

void TodoListService::start_clock(platform::MonoTime now) {
  std::lock_guard lock(mu_);
  start_todo_clock(list_, now);
}

void TodoListService::charge_time(platform::MonoTime now) {
  std::lock_guard lock(mu_);
  charge_todo_time(list_, now);
}

void TodoListService::charge_usage(const ai::Usage& usage) {
  std::lock_guard lock(mu_);
  charge_todo_usage(list_, usage);
}

void TodoListService::restore(std::string_view record_json, platform::MonoTime now) {
  json::JsonCursor c(record_json);
  auto items = read_todo_record(c);
  std::lock_guard lock(mu_);
  restore_todo_list(list_, items ? std::move(*items) : std::vector<TodoItem>{}, now);
}

std::optional<std::string> TodoListService::take_note() {
  std::lock_guard lock(mu_);
  return take_todo_note(list_);
}

std::optional<std::string> TodoListService::open_steps_note() {
  std::lock_guard lock(mu_);
  auto note = render_todo_for_model(list_.items);
  if (!note) return std::nullopt;
  return std::move(note->second);
}

std::optional<std::string> TodoListService::merge(const TodoEdit& edit, platform::MonoTime now,
                                                  TodoEditBy by) {
  std::lock_guard lock(mu_);
  return todo_merge(list_, edit, now, by);
}

std::vector<TodoItem> TodoListService::snapshot_items() {
  std::lock_guard lock(mu_);
  return list_.items;
}

std::optional<std::pair<uint32_t, std::string>> TodoListService::workflow_step_row(
    std::string_view label, std::optional<uint32_t> todo_step) {
  std::lock_guard lock(mu_);
  std::optional<uint32_t> id;
  if (todo_step) {
    for (const TodoItem& t : list_.items)
      if (t.id == *todo_step && t.under == 0 && t.state != TodoState::Done) id = t.id;
  } else {
    id = find_workflow_step_row(list_, label);
  }
  if (!id) return std::nullopt;
  return std::make_pair(*id, render_todo_lines(list_.items));
}

bool TodoListService::mirror_substeps(uint32_t step_id, const std::vector<TodoItem>& theirs,
                                      std::vector<std::pair<uint32_t, uint32_t>>& map) {
  std::lock_guard lock(mu_);
  return mirror_workflow_substeps(list_, step_id, theirs, map);
}

std::shared_ptr<TodoListService> install_todo_service(AgentSession& session) {
  auto service = std::make_shared<TodoListService>();
  session.services.todo_list = service;
  session.services.take_todo_note = [service] { return service->take_note(); };
  session.services.render_todo = [service] { return service->open_steps_note(); };
  return service;
}

}  // namespace vx::core::todo
