// The todo list's steps, the person's edits and the step clock.
#include "core/todo/list.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <utility>

#include "platform/text/strings.h"
#include "platform/text/unicode_space.h"
#include "platform/text/utf8.h"

namespace vx::core::todo {
namespace {

constexpr std::string_view kFiftyAtMost = "50 steps at most";
constexpr std::string_view kNeedsWords = "a step needs words";
constexpr std::string_view kNoSuchStep = "there is no such step";
constexpr std::string_view kWaitsForItself = "a step cannot wait for itself";
constexpr std::string_view kLoopOfWaits = "that makes a loop of waits";

bool is_control(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

const TodoItem* find_id(const std::vector<TodoItem>& items, uint32_t id) {
  for (const TodoItem& t : items)
    if (t.id == id) return &t;
  return nullptr;
}

bool has_id(const std::vector<TodoItem>& items, uint32_t id) {
  return find_id(items, id) != nullptr;
}

bool any_doing(const std::vector<TodoItem>& items) {
  return std::any_of(items.begin(), items.end(),
                     [](const TodoItem& t) { return t.state == TodoState::Doing; });
}

uint32_t highest_id_in_range(const std::vector<uint32_t>& ids) {
  uint32_t high = 0;
  for (uint32_t id : ids)
    if (id <= kMaxStepId) high = std::max(high, id);
  return high;
}

std::vector<uint32_t> ids_of(const std::vector<TodoItem>& items) {
  std::vector<uint32_t> ids;
  ids.reserve(items.size());
  for (const TodoItem& t : items) ids.push_back(t.id);
  return ids;
}

// The state bits a change of state leaves; the others are kept.
uint8_t state_mark(TodoState from, TodoState to) {
  switch (to) {
    case TodoState::Done:
      return kMarkDone;
    case TodoState::Blocked:
      return kMarkBlocked;
    case TodoState::Doing:
      return from == TodoState::Done ? kMarkReopened : kMarkDoing;
    case TodoState::Todo:
      return from == TodoState::Done      ? kMarkReopened
             : from == TodoState::Blocked ? kMarkUnblocked
                                          : 0;
  }
  return 0;
}

void set_state_marks(uint8_t& mark, uint8_t bits) {
  mark = static_cast<uint8_t>((mark & ~kStateMarks) | bits);
}

std::string_view strip_blocked_reason(std::string_view text) {
  const size_t at = text.find(" (blocked: ");
  return at == std::string_view::npos ? text : text.substr(0, at);
}

// The person re-words a step; `mark_it` false keeps bit 16 as it was.
std::optional<std::string> reword_step(TodoList& list, size_t position, std::string_view words,
                                       bool mark_it) {
  std::string text = tidy_step_text(words);
  if (text.empty()) return std::string(kNeedsWords);
  if (position >= list.items.size()) return std::string(kNoSuchStep);
  TodoItem& step = list.items[position];
  step.by = TodoAuthor::Person;
  if (text != step.text && mark_it) {
    list.history.push_back({step.text, step.id, TodoPersonEdit::Kind::Reworded});
    list.marks[position] |= kMarkReworded;
  }
  step.text = std::move(text);
  return std::nullopt;
}

void remove_at(TodoList& list, size_t position) {
  const uint32_t id = list.items[position].id;
  std::string text = std::move(list.items[position].text);
  list.items.erase(list.items.begin() + static_cast<std::ptrdiff_t>(position));
  list.marks.erase(list.marks.begin() + static_cast<std::ptrdiff_t>(position));
  for (TodoItem& t : list.items) std::erase(t.after, id);
  for (;;) {
    auto child = std::find_if(list.items.begin(), list.items.end(),
                              [&](const TodoItem& t) { return t.under == id; });
    if (child == list.items.end()) break;
    remove_at(list, static_cast<size_t>(child - list.items.begin()));
  }
  list.history.push_back({std::move(text), id, TodoPersonEdit::Kind::Removed});
}

std::optional<std::string> apply_edit(TodoList& list, const TodoEdit& edit) {
  const size_t n = list.items.size();
  return std::visit(
      [&](const auto& e) -> std::optional<std::string> {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, TodoEdit::Add>) {
          std::string text = tidy_step_text(e.text);
          if (text.empty()) return std::string(kNeedsWords);
          if (n >= kMaxSteps) return std::string(kFiftyAtMost);
          TodoItem step;
          step.id = new_step_id(list);
          step.text = std::move(text);
          step.by = TodoAuthor::Person;
          const size_t at = std::min(e.position, n);
          list.items.insert(list.items.begin() + static_cast<std::ptrdiff_t>(at), std::move(step));
          list.marks.insert(list.marks.begin() + static_cast<std::ptrdiff_t>(at), kMarkAdded);
          return std::nullopt;
        } else if constexpr (std::is_same_v<E, TodoEdit::Reword>) {
          return reword_step(list, e.position, e.text, true);
        } else if constexpr (std::is_same_v<E, TodoEdit::SetState>) {
          if (e.position >= n) return std::string(kNoSuchStep);
          if (e.state == TodoState::Doing)
            for (size_t i = 0; i < n; ++i)
              if (i != e.position && list.items[i].state == TodoState::Doing)
                list.items[i].state = TodoState::Todo;
          TodoItem& step = list.items[e.position];
          set_state_marks(list.marks[e.position], state_mark(step.state, e.state));
          step.state = e.state;
          step.by = TodoAuthor::Person;
          return std::nullopt;
        } else if constexpr (std::is_same_v<E, TodoEdit::SetWaits>) {
          if (e.position >= n) return std::string(kNoSuchStep);
          std::vector<uint32_t> ids = e.ids;
          dedupe_step_ids(ids);
          TodoItem& step = list.items[e.position];
          if (std::find(ids.begin(), ids.end(), step.id) != ids.end())
            return std::string(kWaitsForItself);
          for (uint32_t id : ids)
            if (!has_id(list.items, id)) return std::string(kNoSuchStep);
          std::vector<uint32_t> old = std::exchange(step.after, std::move(ids));
          if (find_wait_loop(list.items)) {
            list.items[e.position].after = std::move(old);
            return std::string(kLoopOfWaits);
          }
          list.items[e.position].by = TodoAuthor::Person;
          list.marks[e.position] |= kMarkWaits;
          return std::nullopt;
        } else if constexpr (std::is_same_v<E, TodoEdit::Block>) {
          if (e.position >= n) return std::string(kNoSuchStep);
          std::string reason = tidy_step_text(e.reason);
          if (!reason.empty()) {
            std::string text(strip_blocked_reason(list.items[e.position].text));
            text += " (blocked: " + reason + ")";
            if (auto err = reword_step(list, e.position, text, false)) return err;
          }
          TodoItem& step = list.items[e.position];
          step.state = TodoState::Blocked;
          step.by = TodoAuthor::Person;
          set_state_marks(list.marks[e.position], kMarkBlocked);
          return std::nullopt;
        } else if constexpr (std::is_same_v<E, TodoEdit::Unblock>) {
          if (e.position >= n) return std::string(kNoSuchStep);
          const std::string& old = list.items[e.position].text;
          const std::string_view before = strip_blocked_reason(old);
          if (!before.empty() && before.size() < old.size())
            if (auto err = reword_step(list, e.position, std::string(before), false)) return err;
          TodoItem& step = list.items[e.position];
          set_state_marks(list.marks[e.position], state_mark(step.state, TodoState::Todo));
          step.state = TodoState::Todo;
          step.by = TodoAuthor::Person;
          return std::nullopt;
        } else if constexpr (std::is_same_v<E, TodoEdit::Remove>) {
          return remove_step(list, e.position);
        } else if constexpr (std::is_same_v<E, TodoEdit::Move>) {
          if (e.position >= n || (e.up && e.position == 0) || (!e.up && e.position + 1 >= n))
            return std::string(kNoSuchStep);
          const size_t other = e.up ? e.position - 1 : e.position + 1;
          std::swap(list.items[e.position], list.items[other]);
          std::swap(list.marks[e.position], list.marks[other]);
          list.items[other].by = TodoAuthor::Person;
          return std::nullopt;
        } else if constexpr (std::is_same_v<E, TodoEdit::Replace>) {
          if (e.steps.size() > kMaxSteps) return std::string(kFiftyAtMost);
          StepIdAllocator ids = step_id_allocator(ids_of(list.items), list.next_id);
          std::vector<TodoItem> fresh;
          for (const auto& [text, state] : e.steps) {
            TodoItem step;
            step.id = allocate_step_id(ids);
            step.text = text;
            step.state = state;
            step.by = TodoAuthor::Person;
            for (const TodoItem& old : list.items) {
              if (old.text != text) continue;
              step.usage = old.usage;
              step.started = old.started;
              step.spent_ms = old.spent_ms;
              step.kind = old.kind;
              step.agent = old.agent;
              step.model = old.model;
              step.effort = old.effort;
              break;
            }
            fresh.push_back(std::move(step));
          }
          for (TodoItem& old : list.items) {
            const bool kept = std::any_of(e.steps.begin(), e.steps.end(),
                                          [&](const auto& p) { return p.first == old.text; });
            if (!kept)
              list.history.push_back({std::move(old.text), old.id, TodoPersonEdit::Kind::Removed});
          }
          list.items = std::move(fresh);
          list.marks.assign(list.items.size(), 0);
          list.next_id = ids.next;
          return std::nullopt;
        } else {
          for (TodoItem& old : list.items)
            list.history.push_back({std::move(old.text), old.id, TodoPersonEdit::Kind::Removed});
          list.items.clear();
          list.marks.clear();
          return std::nullopt;
        }
      },
      edit.edit);
}

}  // namespace

std::string tidy_step_text(std::string_view text) {
  std::string out;
  size_t chars = 0;
  bool space_due = false;
  size_t i = 0;
  while (i < text.size()) {
    const size_t at = i;
    const char32_t c = platform::decode_utf8_lenient(text, i);
    if (i == at) ++i;
    if (platform::is_unicode_space(c)) {
      space_due = !out.empty();
      continue;
    }
    if (is_control(c)) continue;
    const size_t cost = 1 + (space_due ? 1 : 0);
    if (chars + cost > kMaxStepChars) break;
    if (space_due) out.push_back(' ');
    space_due = false;
    platform::append_utf8(out, c);
    chars += cost;
  }
  return out;
}

std::optional<TodoState> parse_todo_state(std::string_view word) {
  word = platform::trim_unicode_space(word);
  if (word.size() > 15) return std::nullopt;
  std::string w(word);
  for (char& ch : w)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  if (w == "todo" || w == "pending" || w == "not_started") return TodoState::Todo;
  if (w == "doing" || w == "active" || w == "in_progress" || w == "in-progress")
    return TodoState::Doing;
  if (w == "done" || w == "complete" || w == "completed") return TodoState::Done;
  if (w == "blocked" || w == "waiting" || w == "on_hold") return TodoState::Blocked;
  return std::nullopt;
}

std::string_view todo_state_word(TodoState state) {
  switch (state) {
    case TodoState::Todo:
      return "todo";
    case TodoState::Doing:
      return "doing";
    case TodoState::Done:
      return "done";
    case TodoState::Blocked:
      return "blocked";
  }
  return "todo";
}

std::vector<uint32_t> parse_step_numbers(std::string_view text) {
  std::vector<uint32_t> out;
  for (const platform::DigitRun& run : platform::digit_runs(text)) out.push_back(run.value);
  return out;
}

StepIdAllocator step_id_allocator(std::vector<uint32_t> in_use, uint32_t next_id) {
  const uint32_t high = highest_id_in_range(in_use);
  StepIdAllocator a{std::move(in_use), std::max({next_id, high + 1, uint32_t{1}})};
  return a;
}

uint32_t allocate_step_id(StepIdAllocator& a) {
  uint32_t id = a.next;
  if (id > kMaxStepId) {
    id = kMaxStepId;
    for (uint32_t c = 1; c < kMaxStepId; ++c)
      if (std::find(a.in_use.begin(), a.in_use.end(), c) == a.in_use.end()) {
        id = c;
        break;
      }
  }
  a.in_use.push_back(id);
  a.next = id + 1;
  return id;
}

uint32_t new_step_id(TodoList& list) {
  StepIdAllocator a = step_id_allocator(ids_of(list.items), list.next_id);
  const uint32_t id = allocate_step_id(a);
  list.next_id = a.next;
  return id;
}

void dedupe_step_ids(std::vector<uint32_t>& ids) {
  std::vector<uint32_t> seen;
  seen.reserve(ids.size());
  for (uint32_t id : ids)
    if (std::find(seen.begin(), seen.end(), id) == seen.end()) seen.push_back(id);
  ids = std::move(seen);
}

std::optional<std::vector<uint32_t>> find_wait_loop(const std::vector<TodoItem>& items) {
  enum Mark : uint8_t { Unvisited, OnPath, Finished };
  std::vector<Mark> mark(items.size(), Unvisited);
  std::vector<size_t> path;
  std::optional<std::vector<uint32_t>> found;
  auto index_of = [&](uint32_t id) -> std::optional<size_t> {
    for (size_t i = 0; i < items.size(); ++i)
      if (items[i].id == id) return i;
    return std::nullopt;
  };
  std::function<bool(size_t)> visit = [&](size_t i) {
    mark[i] = OnPath;
    path.push_back(i);
    for (uint32_t w : items[i].after) {
      auto j = index_of(w);
      if (!j) continue;
      if (mark[*j] == OnPath) {
        std::vector<uint32_t> loop;
        auto from = std::find(path.begin(), path.end(), *j);
        for (auto it = from; it != path.end(); ++it) loop.push_back(items[*it].id);
        loop.push_back(items[*j].id);
        found = std::move(loop);
        return true;
      }
      if (mark[*j] == Unvisited && visit(*j)) return true;
    }
    path.pop_back();
    mark[i] = Finished;
    return false;
  };
  for (size_t i = 0; i < items.size(); ++i)
    if (mark[i] == Unvisited && visit(i)) return found;
  return std::nullopt;
}

uint64_t elapsed_ms(platform::MonoTime from, platform::MonoTime to) {
  if (to <= from) return 0;
  const auto d = to - from;
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(d);
  const auto sub = std::chrono::duration_cast<std::chrono::nanoseconds>(d - s).count();
  const uint64_t secs = static_cast<uint64_t>(s.count());
  if (secs > std::numeric_limits<uint64_t>::max() / 1000) return std::numeric_limits<uint64_t>::max();
  return ai::sat_add(secs * 1000, static_cast<uint64_t>(sub) / 1'000'000);
}

void begin_todo_change(TodoList& list, platform::MonoTime now) {
  if (list.turn_start) {
    if (!any_doing(list.items) && !list.items.empty())
      list.pool_ms = ai::sat_add(list.pool_ms, elapsed_ms(*list.turn_start, now));
    list.turn_start = now;
  }
  list.snapshot.clear();
  for (const TodoItem& t : list.items) list.snapshot.emplace_back(t.id, t.state);
}

void add_todo_usage(ai::Usage& into, const ai::Usage& p) {
  const bool partial = into.cost_partial || p.cost_partial ||
                       (into.web_search_requests > 0 && !into.cost) ||
                       (p.web_search_requests > 0 && !p.cost);
  ai::add_usage(into, p);
  into.cost_partial = partial;
}

void settle_todo_clocks(TodoList& list, platform::MonoTime now) {
  for (TodoItem& t : list.items) {
    if (t.state == TodoState::Doing) {
      if (list.turn_start && !t.started) t.started = now;
    } else if (t.started) {
      t.spent_ms = ai::sat_add(t.spent_ms, elapsed_ms(*t.started, now));
      t.started.reset();
    }
  }
  const auto snapshot = std::move(list.snapshot);
  list.snapshot.clear();
  auto in_snapshot = [&](uint32_t id) -> std::optional<TodoState> {
    for (const auto& [sid, st] : snapshot)
      if (sid == id) return st;
    return std::nullopt;
  };
  std::vector<size_t> finished;
  for (size_t i = 0; i < list.items.size(); ++i) {
    const TodoItem& t = list.items[i];
    if (t.state != TodoState::Done) continue;
    const auto was = in_snapshot(t.id);
    if (!was || *was == TodoState::Todo || *was == TodoState::Blocked) finished.push_back(i);
  }
  if (!finished.empty()) {
    const uint64_t n = finished.size();
    auto share = [&](uint64_t total, bool first) { return total / n + (first ? total % n : 0); };
    for (size_t k = 0; k < finished.size(); ++k) {
      TodoItem& t = list.items[finished[k]];
      const bool first = k == 0;
      t.spent_ms = ai::sat_add(t.spent_ms, share(list.pool_ms, first));
      ai::Usage part;
      part.input = share(list.pool_usage.input, first);
      part.output = share(list.pool_usage.output, first);
      part.cache_read = share(list.pool_usage.cache_read, first);
      part.cache_write = share(list.pool_usage.cache_write, first);
      add_todo_usage(t.usage, part);
    }
  }
  bool same = snapshot.size() == list.items.size();
  for (size_t i = 0; same && i < list.items.size(); ++i) {
    const auto was = in_snapshot(list.items[i].id);
    same = was && *was == list.items[i].state;
  }
  if (!same) {
    list.pool_ms = 0;
    list.pool_usage = ai::Usage{};
  }
}

std::optional<std::string> todo_merge(TodoList& list, const TodoEdit& edit, platform::MonoTime now,
                                      TodoEditBy by) {
  begin_todo_change(list, now);
  // A failed edit leaves steps, marks and history as they were.
  TodoList before = list;
  if (auto error = apply_edit(list, edit)) {
    list = std::move(before);
    return error;
  }
  settle_todo_clocks(list, now);
  ++list.generation;
  if (by == TodoEditBy::Person) {
    list.changed_by_person = true;
    return std::nullopt;
  }
  // The harness's edit is not the person's: the marks and removals the model
  // is told of stay those the person made.
  for (size_t i = 0; i < list.items.size(); ++i) {
    uint8_t kept = 0;
    for (size_t j = 0; j < before.items.size(); ++j)
      if (before.items[j].id == list.items[i].id && j < before.marks.size()) kept = before.marks[j];
    list.marks[i] = kept;
  }
  list.history = std::move(before.history);
  list.changed_by_harness = true;
  return std::nullopt;
}

std::optional<std::string> remove_step(TodoList& list, size_t position) {
  if (position >= list.items.size()) return std::string(kNoSuchStep);
  remove_at(list, position);
  return std::nullopt;
}

std::optional<uint32_t> find_workflow_step_row(const TodoList& list, std::string_view label) {
  std::optional<uint32_t> found;
  for (const TodoItem& t : list.items) {
    if (t.under != 0 || t.state == TodoState::Done) continue;
    const std::string_view text = t.text;
    const bool named =
        text == label || (text.starts_with(label) && text.substr(label.size()).starts_with(": "));
    if (named && (!found || t.id >= *found)) found = t.id;
  }
  return found;
}

bool mirror_workflow_substeps(TodoList& list, uint32_t step_id, const std::vector<TodoItem>& theirs,
                              std::vector<std::pair<uint32_t, uint32_t>>& map) {
  const auto step = std::find_if(list.items.begin(), list.items.end(),
                                 [&](const TodoItem& t) { return t.id == step_id; });
  if (step == list.items.end() || step->under != 0) return false;
  const auto position_of = [&](uint32_t id) -> std::optional<size_t> {
    for (size_t i = 0; i < list.items.size(); ++i)
      if (list.items[i].id == id && list.items[i].under == step_id) return i;
    return std::nullopt;
  };
  bool changed = false;
  // Gone from the subagent's list: gone from the session's.
  std::vector<uint32_t> gone;
  std::erase_if(map, [&](const std::pair<uint32_t, uint32_t>& pair) {
    const bool kept = std::any_of(theirs.begin(), theirs.end(),
                                  [&](const TodoItem& t) { return t.id == pair.first; });
    if (!kept) gone.push_back(pair.second);
    return !kept;
  });
  for (uint32_t id : gone)
    if (auto at = position_of(id)) {
      (void)remove_step(list, *at);
      changed = true;
    }
  for (const TodoItem& their : theirs) {
    if (their.id == 0) continue;
    std::string text = tidy_step_text(their.text);
    if (text.empty()) continue;
    const auto pair =
        std::find_if(map.begin(), map.end(), [&](const auto& p) { return p.first == their.id; });
    if (pair != map.end()) {
      if (auto at = position_of(pair->second)) {
        TodoItem& mine = list.items[*at];
        if (mine.text != text || mine.state != their.state) {
          mine.text = std::move(text);
          mine.state = their.state;
          changed = true;
        }
      }
      continue;
    }
    // A full list takes it at a later update, once there is room.
    if (list.items.size() >= kMaxSteps) continue;
    size_t after = 0;
    for (size_t i = list.items.size(); i-- > 0;)
      if (list.items[i].id == step_id || list.items[i].under == step_id) {
        after = i;
        break;
      }
    TodoItem sub;
    sub.id = new_step_id(list);
    sub.text = std::move(text);
    sub.state = their.state;
    sub.under = step_id;
    sub.by = TodoAuthor::Model;
    map.emplace_back(their.id, sub.id);
    list.items.insert(list.items.begin() + static_cast<std::ptrdiff_t>(after + 1), std::move(sub));
    list.marks.insert(list.marks.begin() + static_cast<std::ptrdiff_t>(after + 1), 0);
    changed = true;
  }
  if (changed) ++list.generation;
  return changed;
}

void normalise_todo_items(std::vector<TodoItem>& items) {
  std::vector<uint32_t> in_use;
  for (const TodoItem& t : items)
    if (t.id != 0) in_use.push_back(t.id);
  StepIdAllocator ids{in_use, highest_id_in_range(in_use) + 1};
  for (size_t i = 0; i < items.size(); ++i) {
    const bool repeated = std::any_of(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(i),
                                      [&](const TodoItem& t) { return t.id == items[i].id; });
    if (items[i].id == 0 || repeated) items[i].id = allocate_step_id(ids);
  }
  for (TodoItem& t : items) {
    std::erase_if(t.after, [&](uint32_t w) { return w == t.id || !has_id(items, w); });
    dedupe_step_ids(t.after);
    if (t.under == t.id || !has_id(items, t.under)) t.under = 0;
  }
  while (auto loop = find_wait_loop(items)) {
    const uint32_t waiter = (*loop)[loop->size() - 2];
    const uint32_t waited = loop->back();
    for (TodoItem& t : items)
      if (t.id == waiter) {
        std::erase(t.after, waited);
        break;
      }
  }
}

void restore_todo_list(TodoList& list, std::vector<TodoItem> items, platform::MonoTime now) {
  normalise_todo_items(items);
  const bool clock = list.turn_start && !items.empty();
  for (TodoItem& t : items)
    t.started = clock && t.state == TodoState::Doing ? std::optional(now) : std::nullopt;
  list.pool_ms = 0;
  list.pool_usage = ai::Usage{};
  list.marks.assign(items.size(), 0);
  list.show_at_next_turn = !items.empty();
  uint32_t high = 0;
  for (const TodoItem& t : items) high = std::max(high, t.id);
  list.next_id = items.empty() ? 0 : high + 1;
  list.items = std::move(items);
  list.history.clear();
  list.snapshot.clear();
  list.changed_by_person = false;
  list.changed_by_harness = false;
  ++list.generation;
}

void clear_todo_list(TodoList& list) {
  const auto turn_start = list.turn_start;
  const uint32_t generation = list.generation + 1;
  list = TodoList{};
  list.turn_start = turn_start;
  list.generation = generation;
}

bool is_step_ready(const std::vector<TodoItem>& items, const TodoItem& step) {
  if (step.state == TodoState::Doing) return true;
  if (step.state != TodoState::Todo) return false;
  for (uint32_t w : step.after)
    for (const TodoItem& t : items)
      if (t.id == w && t.state != TodoState::Done) return false;
  return true;
}

uint64_t todo_list_fingerprint(const std::vector<TodoItem>& items) {
  uint64_t h = 0xcbf29ce484222325ull;
  auto byte = [&](uint8_t b) {
    h ^= b;
    h *= 0x100000001b3ull;
  };
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) byte(static_cast<uint8_t>(v >> (8 * i)));
  };
  for (const TodoItem& t : items) {
    u32(t.id);
    for (char c : todo_state_word(t.state)) byte(static_cast<uint8_t>(c));
  }
  u32(static_cast<uint32_t>(items.size()));
  return h;
}

bool is_continue_word(std::string_view text) {
  text = platform::trim_unicode_space(text);
  if (text.size() == 8) {
    std::string w(text);
    for (char& c : w)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (w == "continue") return true;
  }
  static constexpr char32_t kWord[] = U"продолжай";
  size_t i = 0, k = 0;
  while (i < text.size()) {
    const size_t at = i;
    char32_t c = platform::decode_utf8_lenient(text, i);
    if (i == at) return false;
    if (c >= 0x410 && c <= 0x42F) c += 0x20;
    if (k >= 9 || c != kWord[k]) return false;
    ++k;
  }
  return k == 9;
}

void start_todo_clock(TodoList& list, platform::MonoTime now) {
  list.turn_start = now;
  for (TodoItem& t : list.items)
    if (t.state == TodoState::Doing) {
      if (!t.started) t.started = now;
      break;
    }
}

void charge_todo_time(TodoList& list, platform::MonoTime now) {
  if (list.turn_start && !any_doing(list.items) && !list.items.empty())
    list.pool_ms = ai::sat_add(list.pool_ms, elapsed_ms(*list.turn_start, now));
  for (TodoItem& t : list.items)
    if (t.started) {
      t.spent_ms = ai::sat_add(t.spent_ms, elapsed_ms(*t.started, now));
      t.started.reset();
    }
  list.turn_start.reset();
}

void charge_todo_usage(TodoList& list, const ai::Usage& usage) {
  for (TodoItem& t : list.items)
    if (t.state == TodoState::Doing) {
      add_todo_usage(t.usage, usage);
      return;
    }
  if (list.turn_start && !list.items.empty()) add_todo_usage(list.pool_usage, usage);
}

void format_step_ids(const std::vector<uint32_t>& ids, std::string& out) {
  size_t i = 0;
  bool first = true;
  while (i < ids.size()) {
    size_t j = i;
    while (j + 1 < ids.size() && ids[j + 1] == ids[j] + 1 && ids[j] != UINT32_MAX) ++j;
    if (!first) out += ", ";
    first = false;
    out += "#" + std::to_string(ids[i]);
    if (j == i + 1) out += ", #" + std::to_string(ids[j]);
    if (j > i + 1) out += "-#" + std::to_string(ids[j]);
    i = j + 1;
  }
}

void quote_step_texts(const std::vector<std::string>& texts, std::string& out) {
  for (size_t i = 0; i < texts.size(); ++i) {
    if (i) out += ", ";
    out += "\xC2\xAB" + texts[i] + "\xC2\xBB";
  }
}

}  // namespace vx::core::todo
