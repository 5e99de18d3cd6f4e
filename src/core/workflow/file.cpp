// Reading and writing workflow files. The reader forgives text that merely looks like a key
// line inside a prompt, but a line plainly meant as a field that cannot be read is an error
// with its line, so that a planner model can be told exactly what to mend.
#include "core/workflow/file.h"

#include <fmt/format.h>

#include <array>
#include <charconv>

#include "ai/traits.h"
#include "platform/text/unicode_space.h"

namespace vx::core::workflow {
namespace {

using platform::trim_unicode_space;
using platform::trim_unicode_space_start;

constexpr std::array<std::string_view, 6> kKindWords = {"agent", "each", "check",
                                                        "loop",  "ask",  "pick"};
constexpr std::array<std::string_view, 15> kStepKeys = {
    "kind",  "agent", "model",   "effort",  "after",    "each",    "command", "steps",
    "max",   "lanes", "minutes", "always",  "isolate",  "required", "note"};

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool is_blank(std::string_view line) { return trim_unicode_space(line).empty(); }

bool is_step_key(std::string_view key) {
  for (auto k : kStepKeys)
    if (k == key) return true;
  return false;
}

std::string_view strip_marks(std::string_view s) {
  s = trim_unicode_space(s);
  while (!s.empty() && (s.front() == '`' || s.front() == '*')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == '`' || s.back() == '*')) s.remove_suffix(1);
  return trim_unicode_space(s);
}

bool valid_id_chars(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '.' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// One swap of adjacent letters, or (for keys of five or more) one letter more or less that
// is neither the first nor the last of the longer word.
bool near_miss(std::string_view written, std::string_view known) {
  if (written.size() == known.size()) {
    size_t diffs = 0, first = 0;
    for (size_t i = 0; i < known.size(); ++i)
      if (written[i] != known[i]) {
        if (diffs == 0) first = i;
        ++diffs;
      }
    return diffs == 2 && first + 1 < known.size() && written[first] == known[first + 1] &&
           written[first + 1] == known[first] && written[first] != known[first];
  }
  if (known.size() < 5) return false;
  const std::string_view longer = written.size() > known.size() ? written : known;
  const std::string_view shorter = written.size() > known.size() ? known : written;
  if (longer.size() != shorter.size() + 1) return false;
  for (size_t p = 1; p + 1 < longer.size(); ++p)
    if (longer.substr(0, p) == shorter.substr(0, p) && longer.substr(p + 1) == shorter.substr(p))
      return true;
  return false;
}

std::string command_value(std::string_view value) {
  if (value.size() >= 3 && value.front() == '`' && value.back() == '`') {
    std::string_view inner = value.substr(1, value.size() - 2);
    if (inner.find('`') == std::string_view::npos) return std::string(inner);
  }
  return std::string(value);
}

// Sets a strict field (one whose value can be wrong); the error text otherwise.
std::optional<std::string> set_strict(WorkflowStep& step, std::string_view key,
                                      std::string_view value) {
  if (key == "max" || key == "lanes" || key == "minutes") {
    auto n = parse_step_count(key, value);
    if (!n) return n.error();
    (key == "max" ? step.max : key == "lanes" ? step.lanes : step.minutes) = *n;
  } else if (key == "kind") {
    auto k = parse_kind_value(value);
    if (!k) return k.error();
    step.kind = *k;
  } else if (key == "effort") {
    auto e = parse_effort_value(value);
    if (!e) return e.error();
    step.effort = *e;
  } else {
    auto b = parse_on_off(key, value);
    if (!b) return b.error();
    (key == "always" ? step.always : key == "isolate" ? step.isolate : step.required) = *b;
  }
  return std::nullopt;
}

bool is_strict_key(std::string_view key) {
  for (std::string_view k : {"max", "lanes", "minutes", "kind", "effort", "always", "isolate",
                             "required"})
    if (k == key) return true;
  return false;
}

void set_free(WorkflowStep& step, std::string_view key, std::string_view value) {
  if (key == "agent") step.agent = value;
  else if (key == "model") step.model = parse_model_value(value);
  else if (key == "after") step.after = parse_id_list(value);
  else if (key == "each") step.each = value;
  else if (key == "command") step.command = command_value(value);
  else if (key == "steps") step.steps = parse_id_list(value);
  else if (key == "note") step.note = value;
}

// The text after the value's first white-space run starts a comment.
bool starts_comment(std::string_view after) {
  for (std::string_view m : {"\xE2\x80\x93", "\xE2\x80\x94", "#", "(", "- ", "--"})
    if (after.starts_with(m)) return true;
  return false;
}

struct Fence {
  char ch = 0;
  size_t count = 0;
};

size_t run_of(std::string_view s, char c) {
  size_t n = 0;
  while (n < s.size() && s[n] == c) ++n;
  return n;
}

// Follows a line's effect on the fence state of a prompt.
void update_fence(Fence& fence, std::string_view line) {
  const std::string_view t = trim_unicode_space(line);
  if (fence.ch == 0) {
    for (char c : {'`', '~'})
      if (size_t n = run_of(t, c); n >= 3) {
        fence = {c, n};
        return;
      }
  } else if (!t.empty() && run_of(t, fence.ch) == t.size() && t.size() >= fence.count) {
    fence = {};
  }
}

WorkflowFileError error_at(std::string message, size_t line) { return {std::move(message), line}; }

std::string bad_id_message(std::string_view heading) {
  return fmt::format(
      "bad step id `{}`: letters, digits, - and _ (the first `## ` line starts a step; use `###` "
      "for a heading inside a prompt)",
      heading);
}

std::string unknown_key_message(std::string_view key) {
  return fmt::format("unknown key `{}` (a blank line after the fields starts the prompt)", key);
}

std::expected<void, WorkflowFileError> read_todo_line(std::string_view line, size_t number,
                                                      std::vector<WorkflowTodo>& todo) {
  const std::string_view t = trim_unicode_space(line);
  if (t.empty()) return {};
  if (!t.starts_with("- ") && !t.starts_with("* "))
    return std::unexpected(error_at("a todo line reads `- [ID] text` or `- text`", number));
  std::string_view rest = trim_unicode_space_start(t.substr(2));
  WorkflowTodo item;
  item.line = number;
  if (rest.size() >= 4 && rest[0] == '[' && rest[2] == ']' && rest[3] == ' ' &&
      (rest[1] == ' ' || rest[1] == 'x' || rest[1] == 'X')) {
    item.done = rest[1] != ' ';
    rest = trim_unicode_space_start(rest.substr(4));
  }
  if (rest.starts_with("[") && rest.find(']') != std::string_view::npos) {
    const size_t close = rest.find(']');
    std::string_view name = trim_unicode_space(rest.substr(1, close - 1));
    while (!name.empty() && name.front() == '`') name.remove_prefix(1);
    while (!name.empty() && name.back() == '`') name.remove_suffix(1);
    if (ascii_lower(name) != "goal") item.step = std::string(name);
    rest = trim_unicode_space_start(rest.substr(close + 1));
    if (rest.empty()) return std::unexpected(error_at("a todo item without text", number));
  }
  item.text = rest;
  todo.push_back(std::move(item));
  return {};
}

void write_key_line(std::string& out, std::string_view key, std::string_view value) {
  if (value.empty()) return;
  out += key;
  out += ": ";
  out += value;
  out += '\n';
}

void write_count_line(std::string& out, std::string_view key, uint32_t n) {
  if (n != 0) out += fmt::format("{}: {}\n", key, n);
}

std::string join_ids(const std::vector<std::string>& ids) {
  std::string out;
  for (const auto& id : ids) {
    if (!out.empty()) out += ", ";
    out += id;
  }
  return out;
}

}  // namespace

bool operator==(const WorkflowStep& a, const WorkflowStep& b) {
  return a.id == b.id && a.kind == b.kind && a.agent == b.agent && a.model == b.model &&
         a.effort == b.effort && a.after == b.after && a.each == b.each &&
         a.command == b.command && a.steps == b.steps && a.max == b.max && a.lanes == b.lanes &&
         a.minutes == b.minutes && a.always == b.always && a.isolate == b.isolate &&
         a.required == b.required && a.note == b.note && a.prompt == b.prompt;
}

std::string_view kind_word(StepKind kind) { return kKindWords[static_cast<size_t>(kind)]; }

std::vector<std::string_view> workflow_lines(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  std::vector<std::string_view> lines;
  for (;;) {
    const size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

std::optional<std::pair<std::string_view, std::string_view>> split_key_value(
    std::string_view line) {
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view key = trim_unicode_space(line.substr(0, colon));
  if (key.empty() || platform::contains_unicode_space(key)) return std::nullopt;
  return std::make_pair(key, trim_unicode_space(line.substr(colon + 1)));
}

std::expected<bool, std::string> parse_on_off(std::string_view key, std::string_view value) {
  value = trim_unicode_space(value);
  const std::string v = ascii_lower(value);
  if (v == "on" || v == "yes" || v == "true") return true;
  if (v.empty() || v == "off" || v == "no" || v == "false") return false;
  return std::unexpected(fmt::format("`{}` is on or off, not `{}`", key, value));
}

std::optional<std::string> parse_model_value(std::string_view value) {
  value = trim_unicode_space(value);
  if (value.empty() || value == "current") return std::nullopt;
  return std::string(value);
}

std::expected<ai::EffortLevel, std::string> parse_effort_value(std::string_view value) {
  value = trim_unicode_space(value);
  if (value.empty()) return ai::EffortLevel::None;
  const std::string v = ascii_lower(value);
  if (v == "current") return ai::EffortLevel::None;
  const ai::EffortLevel level = ai::parse_effort(v);
  if (level == ai::EffortLevel::None)
    return std::unexpected(fmt::format("unknown effort `{}`", value));
  return level;
}

std::expected<uint32_t, std::string> parse_step_count(std::string_view key,
                                                      std::string_view value) {
  value = trim_unicode_space(value);
  std::string_view digits = value.starts_with("+") ? value.substr(1) : value;
  uint32_t n = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (digits.empty() || digits.front() == '-' || ec != std::errc() ||
      end != digits.data() + digits.size())
    return std::unexpected(fmt::format("`{}` wants a number, not `{}`", key, value));
  return n;
}

std::expected<StepKind, std::string> parse_kind_value(std::string_view value) {
  value = trim_unicode_space(value);
  const std::string v = ascii_lower(value);
  for (size_t i = 0; i < kKindWords.size(); ++i)
    if (kKindWords[i] == v) return static_cast<StepKind>(i);
  return std::unexpected(fmt::format("unknown kind `{}`", value));
}

std::vector<std::string> parse_id_list(std::string_view value) {
  std::vector<std::string> ids;
  value = trim_unicode_space(value);
  while (!value.empty()) {
    while (!value.empty()) {
      if (value.front() == ',') value.remove_prefix(1);
      else if (size_t n = platform::unicode_space_at(value)) value.remove_prefix(n);
      else break;
    }
    size_t len = 0;
    while (len < value.size() && value[len] != ',' &&
           platform::unicode_space_at(value.substr(len)) == 0)
      ++len;
    std::string_view item = value.substr(0, len);
    value.remove_prefix(len);
    constexpr std::string_view kMarks = "\"'[]`";
    while (!item.empty() && kMarks.find(item.front()) != std::string_view::npos)
      item.remove_prefix(1);
    while (!item.empty() && kMarks.find(item.back()) != std::string_view::npos)
      item.remove_suffix(1);
    if (!item.empty()) ids.emplace_back(item);
  }
  return ids;
}

std::optional<std::string> heading_id(std::string_view line) {
  const std::string_view h = strip_marks(line.substr(3));
  std::string_view s = h;
  bool prefix = false;
  if (h.size() > 4 && ascii_lower(h.substr(0, 4)) == "step" &&
      platform::unicode_space_at(h.substr(4)) > 0) {
    prefix = true;
    s = trim_unicode_space_start(h.substr(4));
  }
  std::string_view candidate = h;
  size_t digits = 0;
  while (digits < s.size() && s[digits] >= '0' && s[digits] <= '9') ++digits;
  if (digits > 0) {
    const std::string_view rest = trim_unicode_space_start(s.substr(digits));
    const std::string_view markers = prefix ? ")-.:" : ".)";
    if (!rest.empty() && markers.find(rest.front()) != std::string_view::npos &&
        platform::unicode_space_at(rest.substr(1)) > 0)
      candidate = trim_unicode_space_start(rest.substr(1));
  }
  std::string_view c = strip_marks(candidate);
  if (c.ends_with(")") && c.find('(') != std::string_view::npos) {
    c = strip_marks(c.substr(0, c.rfind('(')));
    if (c.empty()) return std::nullopt;
  }
  if (!valid_id_chars(c)) return std::nullopt;
  std::string id(c);
  for (char& ch : id)
    if (ch == '.') ch = '-';
  return id;
}

std::expected<std::vector<WorkflowStep>, WorkflowFileError> parse_workflow_steps(
    const std::vector<std::string_view>& lines, size_t first, std::vector<WorkflowTodo>& todo) {
  struct Reading {
    WorkflowStep step;
    bool header_open = true;
    bool field_seen = false;
    Fence fence;
  };
  std::vector<WorkflowStep> steps;
  std::optional<Reading> cur;
  bool in_todo = false;
  std::optional<WorkflowFileError> pending_key;
  std::optional<WorkflowFileError> pending_heading;
  std::optional<size_t> stray_line;

  const auto finish = [&] {
    if (cur) {
      cur->step.prompt = std::string(trim_unicode_space(cur->step.prompt));
      steps.push_back(std::move(cur->step));
      cur.reset();
    }
    pending_key.reset();
    pending_heading.reset();
  };
  const auto begin = [&](std::string id, size_t number) {
    finish();
    cur.emplace();
    cur->step.id = std::move(id);
    cur->step.line = number;
    in_todo = false;
  };

  for (size_t i = first; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    const size_t number = i + 1;
    const bool heading = line.starts_with("## ") && !(cur && cur->fence.ch != 0);
    std::optional<std::string> id;
    if (heading) id = heading_id(line);
    if (heading && id && *id == "todo") {
      finish();
      in_todo = true;
      continue;
    }
    if (heading && id) {
      begin(std::move(*id), number);
      continue;
    }
    if (heading && (!cur || in_todo)) {
      begin(std::string(trim_unicode_space(line.substr(3))), number);
      continue;
    }
    if (in_todo) {
      if (auto r = read_todo_line(line, number, todo); !r) return std::unexpected(r.error());
      continue;
    }
    if (!cur) {
      if (!is_blank(line) && !stray_line) stray_line = number;
      continue;
    }
    Reading& r = *cur;
    const auto kv = split_key_value(line);
    const bool names_key = kv && is_step_key(kv->first);
    if (pending_heading && !is_blank(line)) {
      if (names_key) return std::unexpected(*pending_heading);
      pending_heading.reset();
    }
    if (pending_key) {
      if (names_key) return std::unexpected(*pending_key);
      pending_key.reset();
    }
    bool prompt_text = true;
    if (r.header_open) {
      if (is_blank(line)) {
        if (r.field_seen) r.header_open = false;
        continue;
      }
      prompt_text = false;
      if (!kv) {
        prompt_text = true;
      } else if (is_strict_key(kv->first)) {
        const auto [key, value] = *kv;
        auto err = set_strict(r.step, key, value);
        if (err) {
          const bool spaced = platform::contains_unicode_space(value);
          if (!spaced) return std::unexpected(error_at(*err, number));
          size_t at = 0;
          while (at < value.size() && platform::unicode_space_at(value.substr(at)) == 0) ++at;
          std::string_view word = value.substr(0, at);
          std::string_view after = value.substr(at);
          while (size_t n = platform::unicode_space_at(after)) after.remove_prefix(n);
          bool taken = false;
          if (starts_comment(after)) {
            while (!word.empty() && std::string_view(":;,.").find(word.back()) !=
                                        std::string_view::npos)
              word.remove_suffix(1);
            taken = !set_strict(r.step, key, word);
          }
          if (!taken) {
            pending_key = error_at(*err, number);
            prompt_text = true;
          }
        }
        if (!prompt_text) r.field_seen = true;
      } else if (is_step_key(kv->first)) {
        set_free(r.step, kv->first, kv->second);
        r.field_seen = true;
      } else {
        const auto [key, value] = *kv;
        prompt_text = true;
        const bool plain = key.find_first_not_of("abcdefghijklmnopqrstuvwxyz_") ==
                           std::string_view::npos;
        bool miss = false;
        if (plain)
          for (auto k : kStepKeys)
            if (near_miss(key, k)) {
              miss = true;
              break;
            }
        if (miss) {
          if (value.empty() || !platform::contains_unicode_space(value))
            return std::unexpected(error_at(unknown_key_message(key), number));
          if (!value.starts_with("/")) pending_key = error_at(unknown_key_message(key), number);
        }
      }
      if (prompt_text) r.header_open = false;
    }
    if (!prompt_text) continue;
    r.step.prompt += line;
    r.step.prompt += '\n';
    update_fence(r.fence, line);
    if (r.fence.ch == 0 && line.starts_with("## "))
      pending_heading = error_at(bad_id_message(trim_unicode_space(line.substr(3))), number);
  }
  finish();
  if (steps.empty() && stray_line)
    return std::unexpected(
        error_at("text before the first `## ` step belongs to no step", *stray_line));
  return steps;
}

std::string write_workflow_file(const WorkflowPlan& plan) {
  std::string out = "---\n";
  write_key_line(out, "name", plan.name);
  write_key_line(out, "description", plan.description);
  if (plan.dynamic) out += "dynamic: on\n";
  if (plan.planner_model) write_key_line(out, "planner_model", *plan.planner_model);
  write_key_line(out, "planner_effort", ai::effort_word(plan.planner_effort));
  out += "---\n";
  for (const WorkflowStep& s : plan.steps) {
    out += "\n## ";
    out += s.id;
    out += '\n';
    const size_t fields_at = out.size();
    if (s.kind != StepKind::Agent) write_key_line(out, "kind", kind_word(s.kind));
    write_key_line(out, "agent", s.agent);
    if (s.model) write_key_line(out, "model", *s.model);
    write_key_line(out, "effort", ai::effort_word(s.effort));
    write_key_line(out, "after", join_ids(s.after));
    write_key_line(out, "each", s.each);
    write_key_line(out, "command", s.command);
    write_key_line(out, "steps", join_ids(s.steps));
    write_count_line(out, "max", s.max);
    write_count_line(out, "lanes", s.lanes);
    write_key_line(out, "note", s.note);
    write_count_line(out, "minutes", s.minutes);
    if (s.always) out += "always: on\n";
    if (s.isolate) out += "isolate: on\n";
    if (s.required) out += "required: on\n";
    if (s.prompt.empty()) continue;
    const std::string_view first_line = std::string_view(s.prompt).substr(0, s.prompt.find('\n'));
    if (split_key_value(first_line)) {
      if (out.size() == fields_at) write_key_line(out, "kind", kind_word(s.kind));
      out += '\n';
    }
    out += s.prompt;
    out += '\n';
  }
  if (!plan.todo.empty()) {
    out += "## todo\n";
    for (const WorkflowTodo& t : plan.todo) {
      out += t.done ? "- [x] " : "- [ ] ";
      if (t.step) out += fmt::format("[{}] ", *t.step);
      out += trim_unicode_space(std::string_view(t.text).substr(0, t.text.find('\n')));
      out += '\n';
    }
  }
  return out;
}

}  // namespace vx::core::workflow
