// The session's todo list: its steps, the person's edits, ids, waits and
// nesting, the repair of a list read back, and the clock that charges time and
// model spend to the step in progress.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ai/effort.h"
#include "ai/money/usage.h"
#include "platform/clock.h"

namespace vx::core::todo {

enum class TodoState : uint8_t { Todo = 0, Doing = 1, Done = 2, Blocked = 3 };
enum class TodoAuthor : uint8_t { Model = 0, Person = 1 };

inline constexpr size_t kMaxSteps = 50;
inline constexpr uint32_t kMaxStepId = 9999;
inline constexpr size_t kMaxStepChars = 200;

struct TodoItem {
  ai::Usage usage;
  std::string text;
  std::vector<uint32_t> after;
  std::optional<std::string> kind, agent, model;
  std::optional<platform::MonoTime> started;
  uint64_t spent_ms = 0;
  uint32_t id = 0;
  uint32_t under = 0;
  TodoAuthor by = TodoAuthor::Model;
  TodoState state = TodoState::Todo;
  std::optional<ai::EffortLevel> effort;
  friend bool operator==(const TodoItem&, const TodoItem&) = default;
};

// What the person did to a step since the model last saw the list.
enum TodoMark : uint8_t {
  kMarkAdded = 0x01,
  kMarkDone = 0x02,
  kMarkReopened = 0x04,
  kMarkDoing = 0x08,
  kMarkReworded = 0x10,
  kMarkWaits = 0x20,
  kMarkBlocked = 0x40,
  kMarkUnblocked = 0x80,
};
inline constexpr uint8_t kStateMarks =
    kMarkDone | kMarkReopened | kMarkDoing | kMarkBlocked | kMarkUnblocked;

struct TodoPersonEdit {
  enum class Kind : uint8_t { Removed = 0, Reworded = 1 };
  std::string text;  // the step's words before the change
  uint32_t id = 0;
  Kind kind = Kind::Removed;
};

struct TodoList {
  std::vector<TodoItem> items;
  std::vector<uint8_t> marks;  // parallel to items
  std::vector<TodoPersonEdit> history;
  std::vector<std::pair<uint32_t, TodoState>> snapshot;
  std::optional<platform::MonoTime> turn_start;
  uint64_t pool_ms = 0;
  ai::Usage pool_usage;
  uint32_t next_id = 0;
  uint32_t generation = 0;  // wraps; moves on every change of the list
  bool changed_by_person = false;
  bool changed_by_harness = false;  // a workflow's rows, not the person's edit
  bool show_at_next_turn = false;
};

// One edit of the person or of a work window; positions index `items`.
struct TodoEdit {
  struct Add {
    size_t position;
    std::string text;
  };
  struct Reword {
    size_t position;
    std::string text;
  };
  struct SetState {
    size_t position;
    TodoState state;
  };
  struct SetWaits {
    size_t position;
    std::vector<uint32_t> ids;
  };
  struct Block {
    size_t position;
    std::string reason;
  };
  struct Unblock {
    size_t position;
  };
  struct Remove {
    size_t position;
  };
  struct Move {
    size_t position;
    bool up;
  };
  struct Replace {
    std::vector<std::pair<std::string, TodoState>> steps;
  };
  struct Clear {};
  std::variant<Add, Reword, SetState, SetWaits, Block, Unblock, Remove, Move, Replace, Clear> edit;
};

// Runs of white space become one blank, control characters go, the ends are
// trimmed, at most 200 characters are kept.
[[nodiscard]] std::string tidy_step_text(std::string_view text);
// "todo", "pending", ... in any ASCII case; none for another word.
[[nodiscard]] std::optional<TodoState> parse_todo_state(std::string_view word);
[[nodiscard]] std::string_view todo_state_word(TodoState state);
// Every run of ASCII digits, in order; one too large becomes 4294967295.
[[nodiscard]] std::vector<uint32_t> parse_step_numbers(std::string_view text);

// The ids handed out in one change: `next` while it is at most 9999, then the
// lowest free id (9999 when all are taken).
struct StepIdAllocator {
  std::vector<uint32_t> in_use;
  uint32_t next = 1;
};
// The allocator over the given ids whose counter is the larger of `next_id`
// and one more than the highest id at most 9999.
[[nodiscard]] StepIdAllocator step_id_allocator(std::vector<uint32_t> in_use, uint32_t next_id);
uint32_t allocate_step_id(StepIdAllocator& a);
// A fresh id for the list, its counter stored back.
uint32_t new_step_id(TodoList& list);

void dedupe_step_ids(std::vector<uint32_t>& ids);
// The ids along the first loop of waits, the step met again repeated last.
[[nodiscard]] std::optional<std::vector<uint32_t>> find_wait_loop(
    const std::vector<TodoItem>& items);

// Milliseconds from `from` to `to`; 0 when `to` is earlier.
[[nodiscard]] uint64_t elapsed_ms(platform::MonoTime from, platform::MonoTime to);

// The bookkeeping that opens every change: the pool charged up to `now`
// when nothing is doing, the turn clock moved, the snapshot retaken.
void begin_todo_change(TodoList& list, platform::MonoTime now);
// Starts and stops step clocks by state and shares out or empties the pool.
void settle_todo_clocks(TodoList& list, platform::MonoTime now);

// Who made an edit, for the note the model reads of it.
enum class TodoEditBy : uint8_t { Person, Harness };

// One edit of the person (or of the harness: a workflow's rows); the failure
// is one of the five texts.
[[nodiscard]] std::optional<std::string> todo_merge(TodoList& list, const TodoEdit& edit,
                                                    platform::MonoTime now,
                                                    TodoEditBy by = TodoEditBy::Person);
// The removal of `Remove` without marks (for a workflow step's sub-steps).
[[nodiscard]] std::optional<std::string> remove_step(TodoList& list, size_t position);

// The top-level step, not done, that a workflow step named `label` is: its words are the label
// alone or begin with the label and ": "; the highest id among several. None without one.
[[nodiscard]] std::optional<uint32_t> find_workflow_step_row(const TodoList& list,
                                                             std::string_view label);
// A workflow step's subagent keeps a list of its own: its steps are mirrored as sub-steps of
// the session's step `step_id`. `map` pairs the subagent's ids with the session's, in the order
// made; the caller keeps it from one call to the next. Sub-steps the subagent dropped go, new
// ones come after the step's last sub-step while the list has room. True when the list
// changed (its generation moved on).
bool mirror_workflow_substeps(TodoList& list, uint32_t step_id, const std::vector<TodoItem>& theirs,
                              std::vector<std::pair<uint32_t, uint32_t>>& map);

// Fresh ids for 0 and repeats, waits and parents cleaned, loops broken.
void normalise_todo_items(std::vector<TodoItem>& items);
// Puts steps read back from a log in place.
void restore_todo_list(TodoList& list, std::vector<TodoItem> items, platform::MonoTime now);
// Empties the list for a new conversation; the turn clock stays.
void clear_todo_list(TodoList& list);

[[nodiscard]] bool is_step_ready(const std::vector<TodoItem>& items, const TodoItem& step);
[[nodiscard]] uint64_t todo_list_fingerprint(const std::vector<TodoItem>& items);
// "continue" in any ASCII case, or "продолжай" in any case, blanks around.
[[nodiscard]] bool is_continue_word(std::string_view text);

void start_todo_clock(TodoList& list, platform::MonoTime now);
void charge_todo_time(TodoList& list, platform::MonoTime now);
void charge_todo_usage(TodoList& list, const ai::Usage& usage);
// The Usage sum of the step clock: counts saturate, costs add, the partial
// mark follows web searches without a cost.
void add_todo_usage(ai::Usage& into, const ai::Usage& part);

// "#1-#3, #5, #6, #9" appended to `out`.
void format_step_ids(const std::vector<uint32_t>& ids, std::string& out);
// «a», «b» appended to `out`.
void quote_step_texts(const std::vector<std::string>& texts, std::string& out);

}  // namespace vx::core::todo
