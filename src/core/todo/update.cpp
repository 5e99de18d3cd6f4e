// The `todo` tool's arguments and the merge of the model's list.
#include "core/todo/update.h"

#include <fmt/format.h>

#include <algorithm>

#include "ai/traits.h"
#include "json/json.h"
#include "platform/text/unicode_space.h"

namespace vx::core::todo {
namespace {

using json::JsonCursor;

constexpr std::string_view kNoItems =
    R"(no items array: send {"items":[{"text":…,"state":"todo"}]})";

std::unexpected<std::string> fail(std::string text) {
  return std::unexpected(std::move(text));
}

// The first byte of the next token, or 0 at the end.
char peek(JsonCursor& c) {
  while (c.pos < c.text.size() && (c.text[c.pos] == ' ' || c.text[c.pos] == '\t' ||
                                   c.text[c.pos] == '\n' || c.text[c.pos] == '\r'))
    ++c.pos;
  return c.pos < c.text.size() ? c.text[c.pos] : '\0';
}

bool starts_number(char b) {
  return b == '-' || (b >= '0' && b <= '9');
}

// A whole integer of the JSON text, clamped into u32 with 4294967295 for
// anything outside 0..4294967294; none when the number is not an integer.
std::optional<uint32_t> read_wait_number(JsonCursor& c, bool& failed) {
  const size_t at = c.pos;
  if (auto v = json::json_read_i64(c)) {
    return *v < 0 || *v > 4294967294 ? 4294967295u : static_cast<uint32_t>(*v);
  }
  c.pos = at;
  auto raw = json::json_raw_value(c);
  if (!raw) {
    failed = true;
    return std::nullopt;
  }
  std::string_view r = *raw;
  if (r.starts_with('-')) r.remove_prefix(1);
  if (!r.empty() && r.find_first_not_of("0123456789") == std::string_view::npos) return 4294967295u;
  return std::nullopt;
}

std::optional<std::string> read_string_value(JsonCursor& c, bool& failed) {
  const size_t at = c.pos;
  auto s = json::read_json_string_token(c);
  if (!s) {
    // A token that does not decode counts as no value; it is skipped whole.
    c.pos = at;
    failed = !json::json_skip_value(c).has_value();
    return std::nullopt;
  }
  return std::move(*s);
}

std::expected<TodoUpdateItem, std::string> read_item(JsonCursor& c, size_t number) {
  const std::string not_object =
      fmt::format("step {} is not an object with text and state", number);
  if (peek(c) != '{' || !json::json_begin_object(c)) return fail(not_object);
  TodoUpdateItem item;
  std::optional<std::string> state_word;
  bool bad_id = false;
  for (;;) {
    auto key = json::json_next_key(c);
    if (!key) return fail(not_object);
    if (!*key) break;
    auto is = [&](std::string_view k) { return json::json_string_equals(**key, k); };
    const char b = peek(c);
    bool failed = false;
    if (is("id")) {
      bad_id = false;
      item.id.reset();
      if (b == 'n') {
        if (!json::json_read_null(c)) return fail(not_object);
      } else if (b == '"') {
        auto s = read_string_value(c, failed);
        std::vector<uint32_t> n = s ? parse_step_numbers(*s) : std::vector<uint32_t>{};
        if (n.size() > 1 || (n.size() == 1 && (n[0] < 1 || n[0] > kMaxStepId)))
          bad_id = true;
        else if (n.size() == 1)
          item.id = n[0];
      } else if (starts_number(b)) {
        auto v = json::json_read_i64(c);
        if (!v) {
          if (!json::json_skip_value(c)) return fail(not_object);
          bad_id = true;
        } else if (*v < 1 || *v > kMaxStepId) {
          bad_id = true;
        } else {
          item.id = static_cast<uint32_t>(*v);
        }
      } else {
        if (!json::json_skip_value(c)) return fail(not_object);
        bad_id = true;
      }
    } else if (is("text") || is("step") || is("content")) {
      item.text.clear();
      if (b == '"') {
        if (auto s = read_string_value(c, failed)) item.text = tidy_step_text(*s);
      } else if (!json::json_skip_value(c)) {
        return fail(not_object);
      }
    } else if (is("state") || is("status")) {
      state_word.reset();
      if (b == '"') {
        state_word = read_string_value(c, failed);
      } else if (!json::json_skip_value(c)) {
        return fail(not_object);
      }
    } else if (is("after") || is("blockedBy") || is("blocked_by") || is("depends_on")) {
      std::vector<uint32_t> waits;
      if (b == 'n') {
        if (!json::json_read_null(c)) return fail(not_object);
        item.after.reset();
        continue;
      }
      if (b == '[') {
        if (!json::json_begin_array(c)) return fail(not_object);
        for (;;) {
          auto more = json::json_next_element(c);
          if (!more) return fail(not_object);
          if (!*more) break;
          const char e = peek(c);
          if (starts_number(e)) {
            if (auto v = read_wait_number(c, failed)) waits.push_back(*v);
          } else if (e == '"') {
            if (auto s = read_string_value(c, failed))
              for (uint32_t v : parse_step_numbers(*s)) waits.push_back(v);
          } else if (!json::json_skip_value(c)) {
            return fail(not_object);
          }
          if (failed) return fail(not_object);
        }
      } else if (b == '"') {
        if (auto s = read_string_value(c, failed)) waits = parse_step_numbers(*s);
      } else if (starts_number(b)) {
        if (auto v = read_wait_number(c, failed)) waits.push_back(*v);
      } else if (!json::json_skip_value(c)) {
        return fail(not_object);
      }
      item.after = std::move(waits);
    } else if (is("kind")) {
      item.kind.reset();
      if (b == '"') {
        if (auto s = read_string_value(c, failed)) {
          std::string k(platform::trim_unicode_space(*s));
          for (char& ch : k)
            if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
          if (k == "bash" || k == "agent") item.kind = std::move(k);
        }
      } else if (!json::json_skip_value(c)) {
        return fail(not_object);
      }
    } else if (is("agent") || is("model")) {
      std::optional<std::string>& slot = is("agent") ? item.agent : item.model;
      slot.reset();
      if (b == '"') {
        if (auto s = read_string_value(c, failed)) {
          std::string t = tidy_step_text(*s);
          if (!t.empty()) slot = std::move(t);
        }
      } else if (!json::json_skip_value(c)) {
        return fail(not_object);
      }
    } else if (is("effort")) {
      item.effort.reset();
      if (b == '"') {
        if (auto s = read_string_value(c, failed)) {
          const ai::EffortLevel level = ai::parse_effort(platform::trim_unicode_space(*s));
          if (level != ai::EffortLevel::None) item.effort = level;
        }
      } else if (!json::json_skip_value(c)) {
        return fail(not_object);
      }
    } else if (!json::json_skip_value(c)) {
      return fail(not_object);
    }
    if (failed) return fail(not_object);
  }
  if (bad_id)
    return fail(fmt::format("step {}: its id is a number from 1 to {}", number, kMaxStepId));
  if (item.text.empty() && !item.id) return fail(fmt::format("step {} has no text", number));
  if (state_word) {
    item.state = parse_todo_state(*state_word);
    if (!item.state)
      return fail(fmt::format("state \xC2\xAB{}\xC2\xBB is not one of todo, doing, done, blocked",
                              tidy_step_text(*state_word)));
  }
  return item;
}

std::expected<std::vector<TodoUpdateItem>, std::string> parse_todo_items(JsonCursor& c) {
  if (peek(c) != '[' || !json::json_begin_array(c)) return fail(std::string(kNoItems));
  std::vector<TodoUpdateItem> items;
  for (;;) {
    auto more = json::json_next_element(c);
    if (!more) return fail(std::string(kNoItems));
    if (!*more) break;
    if (items.size() >= kMaxSteps) return fail(std::string(kTooManySteps));
    auto item = read_item(c, items.size() + 1);
    if (!item) return std::unexpected(std::move(item.error()));
    items.push_back(std::move(*item));
  }
  return items;
}

struct Merge {
  std::vector<TodoItem> items;
  std::vector<bool> sent_waits;
  std::vector<uint32_t> new_ids, kept_words;
  std::vector<std::string> kept_steps, kept_done, kept_blocked, not_readded, set_back;
};

const TodoPersonEdit* removal_of(const TodoList& list, uint32_t id) {
  for (const TodoPersonEdit& e : list.history)
    if (e.kind == TodoPersonEdit::Kind::Removed && e.id == id) return &e;
  return nullptr;
}

void append_texts(std::string& out, std::string_view head, const std::vector<std::string>& texts) {
  if (texts.empty()) return;
  out += head;
  quote_step_texts(texts, out);
}

std::string answer_of(const Merge& m) {
  const auto& items = m.items;
  std::string out = fmt::format("ok: {} step{}", items.size(), items.size() == 1 ? "" : "s");
  auto count = [&](TodoState s) {
    return std::count_if(items.begin(), items.end(),
                         [&](const TodoItem& t) { return t.state == s; });
  };
  const auto done = static_cast<size_t>(count(TodoState::Done));
  if (done == items.size())
    out += ", all done";
  else if (done > 0)
    out += fmt::format(", {} done", done);
  if (const auto blocked = count(TodoState::Blocked); blocked > 0)
    out += fmt::format(", {} blocked", blocked);
  for (const TodoItem& t : items) {
    if (t.state != TodoState::Doing) continue;
    out += fmt::format(", doing #{} \xC2\xAB{}\xC2\xBB", t.id, t.text);
    for (uint32_t w : t.after) {
      auto it =
          std::find_if(items.begin(), items.end(), [&](const TodoItem& s) { return s.id == w; });
      if (it != items.end() && it->state != TodoState::Done) {
        out += fmt::format(" while #{} it is after is not done", w);
        break;
      }
    }
    break;
  }
  if (std::any_of(items.begin(), items.end(), [](const TodoItem& t) { return !t.after.empty(); })) {
    std::vector<uint32_t> ready;
    for (const TodoItem& t : items)
      if (t.state == TodoState::Todo && is_step_ready(items, t)) ready.push_back(t.id);
    if (!ready.empty()) {
      out += "; ready: ";
      format_step_ids(ready, out);
    }
  }
  if (!m.new_ids.empty()) {
    out += "; the new steps are ";
    format_step_ids(m.new_ids, out);
  }
  if (!m.kept_words.empty()) {
    out += "; kept the person's words of ";
    format_step_ids(m.kept_words, out);
  }
  append_texts(out, "; kept the person's steps you did not list: ", m.kept_steps);
  append_texts(out, "; kept done, as the person checked them: ", m.kept_done);
  append_texts(out, "; kept blocked or unblocked, as the person just set them: ", m.kept_blocked);
  append_texts(out, "; not re-added, as the person removed them: ", m.not_readded);
  append_texts(out, "; set back to todo, one step is doing at a time: ", m.set_back);
  return out;
}

}  // namespace

std::expected<std::vector<TodoUpdateItem>, std::string> parse_todo_tool_args(
    std::string_view arguments) {
  arguments = platform::trim_unicode_space(arguments);
  if (!arguments.starts_with('{')) return fail(std::string(kNoItems));
  JsonCursor c(arguments);
  if (!json::json_begin_object(c)) return fail(std::string(kNoItems));
  for (;;) {
    auto key = json::json_next_key(c);
    if (!key || !*key) return fail(std::string(kNoItems));
    if (!json::json_string_equals(**key, "items")) {
      if (!json::json_skip_value(c)) return fail(std::string(kNoItems));
      continue;
    }
    if (peek(c) == '"') {
      auto text = json::read_json_string_token(c);
      if (!text) return fail(std::string(kNoItems));
      JsonCursor inner(platform::trim_unicode_space(*text));
      return parse_todo_items(inner);
    }
    return parse_todo_items(c);
  }
}

namespace {

// An empty update clears the list; a new generation when it held anything.
std::string clear_list(TodoList& list) {
  const bool had = !list.items.empty();
  const auto turn_start = list.turn_start;
  const uint32_t generation = list.generation + (had ? 1 : 0);
  list = TodoList{};
  list.turn_start = turn_start;
  list.generation = generation;
  return "ok: the list is cleared";
}

// New steps take numbers neither the list nor the update uses.
StepIdAllocator step_ids_for(const TodoList& list, const std::vector<TodoUpdateItem>& update) {
  std::vector<uint32_t> in_use;
  for (const TodoItem& t : list.items) in_use.push_back(t.id);
  for (const TodoUpdateItem& u : update)
    if (u.id) in_use.push_back(*u.id);
  return step_id_allocator(std::move(in_use), list.next_id);
}

std::optional<std::string> number_sent_twice(const std::vector<TodoUpdateItem>& update) {
  for (size_t i = 0; i < update.size(); ++i)
    for (size_t j = 0; j < i && update[i].id; ++j)
      if (update[j].id == update[i].id)
        return fmt::format("#{} is sent twice: a number is one step's", *update[i].id);
  return std::nullopt;
}

// The model's list merged into the list as it stands: what the person changed since the
// model last saw it is kept, and said in the answer.
class ListMerge {
 public:
  ListMerge(TodoList& list, std::vector<TodoUpdateItem>& update)
      : list_(list),
        old_(list.items),
        update_(update),
        ids_(step_ids_for(list, update)),
        place_(list.items.size()) {}

  std::expected<std::string, std::string> run(platform::MonoTime now);

 private:
  std::optional<std::string> merge_sent_steps();
  bool carried(uint32_t id) const;
  std::optional<size_t> old_step_of(const TodoUpdateItem& u, bool& dropped);
  void merge_old_step(size_t k, const TodoUpdateItem& u);
  std::optional<std::string> add_new_step(size_t p, TodoUpdateItem& u);
  void keep_unsent_steps();
  std::optional<std::string> check_waits();
  void one_step_doing();
  void store(platform::MonoTime now);

  TodoList& list_;
  const std::vector<TodoItem>& old_;
  std::vector<TodoUpdateItem>& update_;
  StepIdAllocator ids_;
  // Where each old step went in the merged list; none: not there (yet).
  std::vector<std::optional<size_t>> place_;
  Merge m_;
};

std::expected<std::string, std::string> ListMerge::run(platform::MonoTime now) {
  if (auto failure = merge_sent_steps()) return fail(std::move(*failure));
  keep_unsent_steps();
  if (m_.items.size() > kMaxSteps) return fail(std::string(kTooManySteps));
  if (auto failure = check_waits()) return fail(std::move(*failure));
  one_step_doing();
  store(now);
  return answer_of(m_);
}

// The steps the model sent, in its order: each an old step it names (by number, or by
// its text) or a new one; a step the person removed is not brought back.
std::optional<std::string> ListMerge::merge_sent_steps() {
  for (size_t p = 0; p < update_.size(); ++p) {
    TodoUpdateItem& u = update_[p];
    bool dropped = false;
    const std::optional<size_t> found = old_step_of(u, dropped);
    if (dropped) continue;
    if (found) {
      merge_old_step(*found, u);
    } else if (auto failure = add_new_step(p, u)) {
      return failure;
    }
    m_.sent_waits.push_back(u.after.has_value());
  }
  return std::nullopt;
}

bool ListMerge::carried(uint32_t id) const {
  return std::any_of(update_.begin(), update_.end(),
                     [&](const TodoUpdateItem& u) { return u.id == id; });
}

std::optional<size_t> ListMerge::old_step_of(const TodoUpdateItem& u, bool& dropped) {
  std::optional<size_t> found;
  if (u.id) {
    for (size_t k = 0; k < old_.size(); ++k)
      if (old_[k].id == *u.id) {
        found = k;
        break;
      }
    if (!found)
      if (const TodoPersonEdit* gone = removal_of(list_, *u.id)) {
        m_.not_readded.push_back(u.text.empty() ? gone->text : u.text);
        dropped = true;
      }
  } else if (!u.text.empty()) {
    for (size_t k = 0; k < old_.size(); ++k)
      if (!place_[k] && old_[k].text == u.text && !carried(old_[k].id)) {
        found = k;
        break;
      }
    if (!found && std::any_of(list_.history.begin(), list_.history.end(),
                              [&](const TodoPersonEdit& e) { return e.text == u.text; })) {
      m_.not_readded.push_back(u.text);
      dropped = true;
    }
  }
  return found;
}

// An old step as the model sends it, but for the person's words, a step the person checked
// done, and a block the person just set or lifted.
void ListMerge::merge_old_step(size_t k, const TodoUpdateItem& u) {
  const TodoItem& s = old_[k];
  const uint8_t mark = k < list_.marks.size() ? list_.marks[k] : 0;
  place_[k] = m_.items.size();
  TodoItem step = s;
  const bool person_words =
      std::any_of(list_.history.begin(), list_.history.end(), [&](const TodoPersonEdit& e) {
        return e.kind == TodoPersonEdit::Kind::Reworded && e.id == s.id && e.text == u.text;
      });
  if (person_words)
    m_.kept_words.push_back(s.id);
  else if (!u.text.empty())
    step.text = u.text;
  const TodoState wanted = u.state.value_or(s.state);
  const bool kept_done =
      s.state == TodoState::Done && s.by == TodoAuthor::Person && wanted != TodoState::Done;
  const bool kept_blocked =
      ((wanted == TodoState::Todo || wanted == TodoState::Doing) && (mark & kMarkBlocked)) ||
      (wanted == TodoState::Blocked && (mark & kMarkUnblocked));
  if (kept_done) m_.kept_done.push_back(s.text);
  if (kept_blocked) m_.kept_blocked.push_back(s.text);
  step.state = kept_done || kept_blocked ? s.state : wanted;
  if (u.after) step.after = *u.after;
  if (u.kind) step.kind = u.kind;
  if (u.agent) step.agent = u.agent;
  if (u.model) step.model = u.model;
  if (u.effort) step.effort = u.effort;
  m_.items.push_back(std::move(step));
}

std::optional<std::string> ListMerge::add_new_step(size_t p, TodoUpdateItem& u) {
  if (u.text.empty())
    return fmt::format("step {}: there is no #{} in the list; a new step needs its text", p + 1,
                       u.id.value_or(0));
  TodoItem step;
  if (u.id) {
    step.id = *u.id;
  } else {
    step.id = allocate_step_id(ids_);
    m_.new_ids.push_back(step.id);
  }
  step.text = std::move(u.text);
  step.after = u.after.value_or(std::vector<uint32_t>{});
  step.kind = u.kind;
  step.agent = u.agent;
  step.model = u.model;
  step.effort = u.effort;
  step.state = u.state.value_or(TodoState::Todo);
  m_.items.push_back(std::move(step));
  return std::nullopt;
}

// The person's open steps the model did not send stay, and so do the steps under a step
// that stays, each after the old step it followed.
void ListMerge::keep_unsent_steps() {
  for (size_t k = 0; k < old_.size(); ++k) {
    if (place_[k]) continue;
    const TodoItem& s = old_[k];
    bool keep = s.by == TodoAuthor::Person && s.state != TodoState::Done;
    if (!keep && s.under != 0)
      for (size_t j = 0; j < k; ++j)
        if (old_[j].id == s.under && place_[j]) {
          keep = true;
          break;
        }
    if (!keep) continue;
    size_t at = 0;
    for (size_t j = k; j-- > 0;)
      if (place_[j]) {
        at = *place_[j] + 1;
        break;
      }
    for (auto& pl : place_)
      if (pl && *pl >= at) ++*pl;
    place_[k] = at;
    m_.items.insert(m_.items.begin() + static_cast<std::ptrdiff_t>(at), s);
    m_.sent_waits.insert(m_.sent_waits.begin() + static_cast<std::ptrdiff_t>(at), false);
    m_.kept_steps.push_back(s.text);
  }
}

// Waits the model sent must name steps of the list and make no loop; waits it kept from
// before lose the steps that are gone.
std::optional<std::string> ListMerge::check_waits() {
  for (size_t i = 0; i < m_.items.size(); ++i) {
    TodoItem& t = m_.items[i];
    dedupe_step_ids(t.after);
    auto missing = [&](uint32_t w) {
      return std::none_of(m_.items.begin(), m_.items.end(),
                          [&](const TodoItem& s) { return s.id == w; });
    };
    if (m_.sent_waits[i]) {
      if (std::find(t.after.begin(), t.after.end(), t.id) != t.after.end())
        return fmt::format("#{} cannot be after itself", t.id);
      for (uint32_t w : t.after)
        if (missing(w)) return fmt::format("#{} is after #{}, and the list has no #{}", t.id, w, w);
    } else {
      std::erase_if(t.after, [&](uint32_t w) { return w == t.id || missing(w); });
    }
  }
  if (auto loop = find_wait_loop(m_.items)) {
    std::string text =
        "after makes a loop, no step of it could start: #" + std::to_string(loop->front());
    for (size_t i = 1; i < loop->size(); ++i) text += " after #" + std::to_string((*loop)[i]);
    return text;
  }
  return std::nullopt;
}

// One top step is doing at a time: the later ones go back to todo.
void ListMerge::one_step_doing() {
  bool doing = false;
  for (TodoItem& t : m_.items) {
    if (t.under != 0 || t.state != TodoState::Doing) continue;
    if (!doing) {
      doing = true;
      continue;
    }
    t.state = TodoState::Todo;
    m_.set_back.push_back(t.text);
  }
}

void ListMerge::store(platform::MonoTime now) {
  if (m_.items != list_.items) ++list_.generation;
  list_.next_id = ids_.next;
  list_.items = m_.items;
  settle_todo_clocks(list_, now);
  list_.marks.assign(list_.items.size(), 0);
  list_.history.clear();
  list_.changed_by_person = false;
  list_.changed_by_harness = false;
  list_.show_at_next_turn = false;
  m_.items = list_.items;
}

}  // namespace

std::expected<std::string, std::string> apply_todo_update(TodoList& list,
                                                          std::vector<TodoUpdateItem> update,
                                                          platform::MonoTime now) {
  if (update.empty()) return clear_list(list);
  begin_todo_change(list, now);
  if (auto twice = number_sent_twice(update)) return fail(std::move(*twice));
  return ListMerge(list, update).run(now);
}

}  // namespace vx::core::todo
