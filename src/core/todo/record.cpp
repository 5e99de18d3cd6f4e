// The todo record's writer and reader and the notes for the model.
#include "core/todo/record.h"

#include <fmt/format.h>

#include "ai/traits.h"

namespace vx::core::todo {
namespace {

using json::JsonCursor;
using json::JsonResult;

constexpr std::string_view kOpenHead = "<todo>The turn ended with ";
constexpr std::string_view kOpenClose =
    "\nGo on with them. A step you cannot do now: send it with state \"blocked\" and the reason "
    "in its text.\n[The harness wrote this; the person did not type it.]\n</todo>";

constexpr std::string_view kMarkWords[8] = {
    "added by the person",          "marked done by the person",
    "marked not done by the person", "set doing by the person",
    "reworded by the person",       "its waits set by the person",
    "marked blocked by the person", "unblocked by the person",
};

std::string_view state_box(TodoState s) {
  switch (s) {
    case TodoState::Todo:
      return "[ ]";
    case TodoState::Doing:
      return "[>]";
    case TodoState::Done:
      return "[x]";
    case TodoState::Blocked:
      return "[~]";
  }
  return "[ ]";
}

// A string value decoded; none when it does not decode. A value of another
// kind is the cursor's error.
JsonResult<std::optional<std::string>> read_decoded(JsonCursor& c) {
  auto raw = json::json_read_string(c);
  if (!raw) return std::unexpected(raw.error());
  std::string out;
  if (!raw->has_escapes) return std::optional<std::string>(std::string(raw->text));
  if (!json::json_decode_string(raw->text, out)) return std::optional<std::string>();
  return std::optional<std::string>(std::move(out));
}

JsonResult<uint32_t> read_id(JsonCursor& c) {
  auto v = json::json_read_i64(c);
  if (!v) return std::unexpected(v.error());
  return *v >= 0 && *v <= 4294967295 ? static_cast<uint32_t>(*v) : 0u;
}

JsonResult<uint64_t> read_count(JsonCursor& c) {
  auto v = json::json_read_i64(c);
  if (!v) return std::unexpected(v.error());
  return *v < 1 ? 0u : static_cast<uint64_t>(*v);
}

// Accepts one comma right after an opening bracket.
void skip_leading_comma(JsonCursor& c) {
  size_t p = c.pos;
  while (p < c.text.size() && (c.text[p] == ' ' || c.text[p] == '\t' || c.text[p] == '\n' ||
                               c.text[p] == '\r'))
    ++p;
  if (p < c.text.size() && c.text[p] == ',') c.pos = p + 1;
}

JsonResult<TodoItem> read_step(JsonCursor& c) {
  TodoItem t;
  if (auto r = json::json_begin_object(c); !r) return std::unexpected(r.error());
  for (;;) {
    auto key = json::json_next_key(c);
    if (!key) return std::unexpected(key.error());
    if (!*key) break;
    auto is = [&](std::string_view k) { return json::json_string_equals(**key, k); };
    if (is("id") || is("under")) {
      auto v = read_id(c);
      if (!v) return std::unexpected(v.error());
      (is("id") ? t.id : t.under) = *v;
    } else if (is("text") || is("state") || is("by") || is("kind") || is("agent") ||
               is("model") || is("effort")) {
      auto s = read_decoded(c);
      if (!s) return std::unexpected(s.error());
      if (is("text")) {
        t.text = s->has_value() ? tidy_step_text(**s) : std::string();
      } else if (is("state")) {
        t.state = s->has_value() ? parse_todo_state(**s).value_or(TodoState::Todo) : TodoState::Todo;
      } else if (is("by")) {
        t.by = *s == "person" ? TodoAuthor::Person : TodoAuthor::Model;
      } else if (is("effort")) {
        const ai::EffortLevel level = s->has_value() ? ai::parse_effort(**s) : ai::EffortLevel::None;
        t.effort = level == ai::EffortLevel::None ? std::nullopt : std::optional(level);
      } else {
        (is("kind") ? t.kind : is("agent") ? t.agent : t.model) = std::move(*s);
      }
    } else if (is("after")) {
      if (auto r = json::json_begin_array(c); !r) return std::unexpected(r.error());
      for (;;) {
        auto more = json::json_next_element(c);
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        auto v = read_id(c);
        if (!v) return std::unexpected(v.error());
        t.after.push_back(*v);
      }
    } else if (is("spent_ms")) {
      auto v = read_count(c);
      if (!v) return std::unexpected(v.error());
      t.spent_ms = *v;
    } else if (is("usage")) {
      if (auto r = json::json_begin_object(c); !r) return std::unexpected(r.error());
      for (;;) {
        auto k = json::json_next_key(c);
        if (!k) return std::unexpected(k.error());
        if (!*k) break;
        uint64_t* slot = json::json_string_equals(**k, "input")         ? &t.usage.input
                         : json::json_string_equals(**k, "output")      ? &t.usage.output
                         : json::json_string_equals(**k, "cache_read")  ? &t.usage.cache_read
                         : json::json_string_equals(**k, "cache_write") ? &t.usage.cache_write
                                                                        : nullptr;
        if (slot) {
          auto v = read_count(c);
          if (!v) return std::unexpected(v.error());
          *slot = *v;
        } else if (auto r = json::json_skip_value(c); !r) {
          return std::unexpected(r.error());
        }
      }
    } else if (auto r = json::json_skip_value(c); !r) {
      return std::unexpected(r.error());
    }
  }
  return t;
}

}  // namespace

void write_todo_record(const std::vector<TodoItem>& items, json::JsonWriter& w,
                       platform::MonoTime now) {
  json::jsonw_begin_array(w);
  for (const TodoItem& t : items) {
    json::jsonw_begin_object(w);
    json::jsonw_key(w, "id");
    json::jsonw_u64(w, t.id);
    json::jsonw_key(w, "text");
    json::jsonw_string(w, t.text);
    json::jsonw_key(w, "state");
    json::jsonw_string(w, todo_state_word(t.state));
    json::jsonw_key(w, "by");
    json::jsonw_string(w, t.by == TodoAuthor::Person ? "person" : "model");
    if (!t.after.empty()) {
      json::jsonw_key(w, "after");
      json::jsonw_begin_array(w);
      for (uint32_t id : t.after) json::jsonw_u64(w, id);
      json::jsonw_end_array(w);
    }
    if (t.under != 0) {
      json::jsonw_key(w, "under");
      json::jsonw_u64(w, t.under);
    }
    const std::pair<std::string_view, const std::optional<std::string>*> texts[] = {
        {"kind", &t.kind}, {"agent", &t.agent}, {"model", &t.model}};
    for (const auto& [key, value] : texts)
      if (*value) {
        json::jsonw_key(w, key);
        json::jsonw_string(w, **value);
      }
    if (t.effort && *t.effort != ai::EffortLevel::None) {
      json::jsonw_key(w, "effort");
      json::jsonw_string(w, ai::effort_word(*t.effort));
    }
    const uint64_t spent =
        ai::sat_add(t.spent_ms, t.started ? elapsed_ms(*t.started, now) : 0);
    if (spent != 0) {
      json::jsonw_key(w, "spent_ms");
      json::jsonw_u64(w, spent);
    }
    if (!t.usage.is_zero()) {
      json::jsonw_key(w, "usage");
      json::jsonw_begin_object(w);
      json::jsonw_key(w, "input");
      json::jsonw_u64(w, t.usage.input);
      json::jsonw_key(w, "output");
      json::jsonw_u64(w, t.usage.output);
      json::jsonw_key(w, "cache_read");
      json::jsonw_u64(w, t.usage.cache_read);
      json::jsonw_key(w, "cache_write");
      json::jsonw_u64(w, t.usage.cache_write);
      json::jsonw_end_object(w);
    }
    json::jsonw_end_object(w);
  }
  json::jsonw_end_array(w);
}

std::string todo_record_json(const std::vector<TodoItem>& items, platform::MonoTime now) {
  json::JsonWriter w;
  write_todo_record(items, w, now);
  return std::move(w.buf);
}

JsonResult<std::vector<TodoItem>> read_todo_record(JsonCursor& c) {
  if (auto r = json::json_begin_array(c); !r) return std::unexpected(r.error());
  skip_leading_comma(c);
  std::vector<TodoItem> items;
  for (;;) {
    auto more = json::json_next_element(c);
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    auto step = read_step(c);
    if (!step) return std::unexpected(step.error());
    if (!step->text.empty()) items.push_back(std::move(*step));
  }
  normalise_todo_items(items);
  return items;
}

std::optional<std::pair<size_t, std::string>> render_todo_for_model(
    const std::vector<TodoItem>& items) {
  std::string lines;
  size_t n = 0;
  for (const TodoItem& t : items) {
    if (!is_step_ready(items, t)) continue;
    ++n;
    lines += fmt::format("\n#{} {} {}", t.id, t.state == TodoState::Doing ? "[>]" : "[ ]", t.text);
  }
  if (n == 0) return std::nullopt;
  std::string note = fmt::format("{}{} step{} of your list open:", kOpenHead, n, n == 1 ? "" : "s");
  note += lines;
  note += kOpenClose;
  return std::make_pair(n, std::move(note));
}

bool is_open_steps_note(std::string_view text) {
  return text.size() >= kOpenClose.size() && text.starts_with(kOpenHead) &&
         text.ends_with(kOpenClose);
}

void append_after_note(std::string& text, const std::vector<uint32_t>& waits) {
  if (waits.empty()) return;
  text += " (after #" + std::to_string(waits.front());
  for (size_t i = 1; i < waits.size(); ++i) text += ", #" + std::to_string(waits[i]);
  text += ")";
}

std::string render_todo_note(const TodoList& list, bool changed) {
  std::string out = "<todo>";
  // Who changed it: the person, or the harness alone (a workflow's rows).
  const std::string_view who = !list.changed_by_harness ? "The person"
                               : list.changed_by_person ? "The person and the harness"
                                                        : "The harness";
  if (!changed)
    out += "The list of steps as it stands:";
  else
    out += fmt::format("{} {} the list.{}", who, list.items.empty() ? "cleared" : "changed",
                       list.items.empty() ? "" : " It is now:");
  for (size_t i = 0; i < list.items.size(); ++i) {
    const TodoItem& t = list.items[i];
    out += fmt::format("\n#{} {} {}", t.id, state_box(t.state), t.text);
    append_after_note(out, t.after);
    const uint8_t mark = i < list.marks.size() ? list.marks[i] : 0;
    if (changed && mark != 0) {
      out += " \xE2\x80\x94 ";
      bool first = true;
      for (int bit = 0; bit < 8; ++bit)
        if (mark & (1u << bit)) {
          if (!first) out += ", ";
          first = false;
          out += kMarkWords[bit];
        }
    }
  }
  if (changed && !list.items.empty()) {
    std::vector<std::string> removed;
    for (const TodoPersonEdit& e : list.history)
      if (e.kind == TodoPersonEdit::Kind::Removed) removed.push_back(e.text);
    if (!removed.empty()) {
      out += "\nRemoved by the person: ";
      quote_step_texts(removed, out);
    }
  }
  out += "\n</todo>";
  return out;
}

std::optional<std::string> take_todo_note(TodoList& list) {
  std::optional<std::string> note;
  if (list.changed_by_person || list.changed_by_harness)
    note = render_todo_note(list, true);
  else if (list.show_at_next_turn && !list.items.empty())
    note = render_todo_note(list, false);
  list.changed_by_person = false;
  list.changed_by_harness = false;
  list.show_at_next_turn = false;
  list.history.clear();
  list.marks.assign(list.items.size(), 0);
  return note;
}

std::string render_todo_lines(const std::vector<TodoItem>& items) {
  std::string out;
  for (const TodoItem& t : items) {
    if (!out.empty()) out += '\n';
    if (t.under != 0) out += "  ";
    out += fmt::format("#{} {} {}", t.id, state_box(t.state), t.text);
    append_after_note(out, t.after);
  }
  return out;
}

}  // namespace vx::core::todo
