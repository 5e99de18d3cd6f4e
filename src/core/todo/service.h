// The session's one todo list behind its mutex, as the `todo` tool, the turn
// drivers, the turn loop's notes and the session log reach it.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/todo/list.h"
#include "core/toolset/services.h"

namespace vx::core {
struct AgentSession;
}

namespace vx::core::todo {

class TodoListService final : public TodoService {
 public:
  Answer update(std::string_view raw_arguments, platform::MonoTime now) override;
  void mark_history_replaced() override;
  void reset_for_new_conversation() override;
  uint32_t change_count() override;
  std::string steps_json() override;
  void start_clock(platform::MonoTime now) override;
  void charge_time(platform::MonoTime now) override;
  void charge_usage(const ai::Usage& usage) override;
  void restore(std::string_view record_json, platform::MonoTime now) override;

  // The note for the next request (the person's changes or a restored list).
  std::optional<std::string> take_note();
  // The open-steps note for a "continue" prompt.
  std::optional<std::string> open_steps_note();
  // One edit of the person (or the harness); the failure text or none.
  std::optional<std::string> merge(const TodoEdit& edit, platform::MonoTime now,
                                   TodoEditBy by = TodoEditBy::Person);
  std::vector<TodoItem> snapshot_items();
  // A workflow step's row: its id and the whole list as plain lines for the step's prompt.
  // A step that is itself a todo step (`todo_step`) has that row while it is a
  // top-level step not done; any other is found by its label.
  std::optional<std::pair<uint32_t, std::string>> workflow_step_row(
      std::string_view label, std::optional<uint32_t> todo_step = std::nullopt);
  // mirror_workflow_substeps under the list's mutex.
  bool mirror_substeps(uint32_t step_id, const std::vector<TodoItem>& theirs,
                       std::vector<std::pair<uint32_t, uint32_t>>& map);
  // Calls `read` with the list under its mutex (the interface lays it out
  // without copying it).
  template <typename Fn>
  void read_locked(Fn&& read) {
    std::lock_guard lock(mu_);
    read(static_cast<const TodoList&>(list_));
  }

 private:
  std::mutex mu_;
  TodoList list_;
};

// Gives the session its todo list: the service the tools and the turn loop
// use, the note taken at each turn's start and after tool results, and the
// open steps for a "continue" prompt.
std::shared_ptr<TodoListService> install_todo_service(AgentSession& session);

}  // namespace vx::core::todo
