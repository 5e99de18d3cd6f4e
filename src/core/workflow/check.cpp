// The plan check. Every text that becomes a plan (a saved file, a template, a planner's
// answer, a saved run) passes here, so a plan in hand always satisfies these rules.
#include "core/workflow/check.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/build_command.h"
#include "core/providers/extra.h"
#include "core/workflow/ask.h"
#include "core/workflow/graph.h"
#include "platform/files.h"
#include "platform/text/text.h"
#include "platform/text/unicode_space.h"

namespace vx::core::workflow {
namespace {

using platform::trim_unicode_space;

std::unexpected<WorkflowFileError> fail(std::string message, size_t line) {
  return std::unexpected(WorkflowFileError{std::move(message), line});
}

bool valid_id(std::string_view id) {
  if (id.empty()) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
  });
}

std::optional<size_t> step_index_of(const std::vector<WorkflowStep>& steps, std::string_view id) {
  for (size_t i = 0; i < steps.size(); ++i)
    if (steps[i].id == id) return i;
  return std::nullopt;
}

// Reads the header into the plan; the index of the first line for the step reader.
std::expected<size_t, WorkflowFileError> read_header(const std::vector<std::string_view>& lines,
                                                     WorkflowPlan& plan) {
  size_t i = 0;
  while (i < lines.size() && trim_unicode_space(lines[i]).empty()) ++i;
  if (i == lines.size() || trim_unicode_space(lines[i]) != "---") return i;
  for (size_t j = i + 1; j < lines.size(); ++j) {
    const std::string_view line = lines[j];
    if (trim_unicode_space(line) == "---") return j + 1;
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view key = trim_unicode_space(line.substr(0, colon));
    const std::string_view value = trim_unicode_space(line.substr(colon + 1));
    if (key == "name") {
      plan.name = value;
    } else if (key == "description") {
      plan.description = value;
    } else if (key == "dynamic") {
      auto on = parse_on_off(key, value);
      if (!on) return fail(on.error(), j + 1);
      plan.dynamic = *on;
    } else if (key == "planner_model") {
      plan.planner_model = parse_model_value(value);
    } else if (key == "planner_effort") {
      auto e = parse_effort_value(value);
      if (!e) return fail(e.error(), j + 1);
      plan.planner_effort = *e;
    }
  }
  return fail("the header's `---` is never closed", 1);
}

// A prompt line `after: a, b` on a step with no `after`, outside fences, naming steps that do
// not wait for this one, becomes its `after`.
void adopt_stray_after(std::vector<WorkflowStep>& steps, size_t pos) {
  WorkflowStep& s = steps[pos];
  auto lines = workflow_lines(s.prompt);
  char fence = 0;
  size_t fence_n = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string_view t = trim_unicode_space(lines[i]);
    if (fence == 0) {
      const char c = t.starts_with("```") ? '`' : t.starts_with("~~~") ? '~' : 0;
      if (c) {
        fence = c;
        fence_n =
            t.find_first_not_of(c) == std::string_view::npos ? t.size() : t.find_first_not_of(c);
        continue;
      }
    } else {
      if (!t.empty() && t.find_first_not_of(fence) == std::string_view::npos && t.size() >= fence_n)
        fence = 0;
      continue;
    }
    const auto kv = split_key_value(lines[i]);
    if (!kv || kv->first != "after") continue;
    auto ids = parse_id_list(kv->second);
    const bool ok = !ids.empty() && std::all_of(ids.begin(), ids.end(), [&](const auto& id) {
      const auto t = step_index_of(steps, id);
      return t && *t != pos && !waits_for(steps, *t, pos);
    });
    if (!ok) continue;
    std::string rest;
    bool first = true;
    for (size_t j = 0; j < lines.size(); ++j) {
      if (j == i) continue;
      if (!first) rest += '\n';
      first = false;
      rest += lines[j];
    }
    s.after = std::move(ids);
    s.prompt = std::string(trim_unicode_space(rest));
    return;
  }
}

std::optional<WorkflowFileError> check_step(const std::vector<WorkflowStep>& steps, size_t pos) {
  const WorkflowStep& s = steps[pos];
  const size_t line = s.line;
  const auto err = [&](std::string m) { return WorkflowFileError{std::move(m), line}; };
  for (size_t i = 0; i < pos; ++i)
    if (platform::eq_ignore_ascii_case(steps[i].id, s.id))
      return err(fmt::format("step `{}` is there twice", s.id));
  if (!valid_id(s.id))
    return err(fmt::format(
        "bad step id `{}`: letters, digits, - and _ (the first `## ` line starts a step; use "
        "`###` for a heading inside a prompt)",
        s.id));
  const auto missing = [&](const std::string& name) -> std::optional<WorkflowFileError> {
    if (step_index_of(steps, name)) return std::nullopt;
    return err(fmt::format("`{}` names no step `{}`", s.id, name));
  };
  for (const auto& id : s.after)
    if (auto e = missing(id)) return e;
  for (const auto& id : s.steps)
    if (auto e = missing(id)) return e;
  if (!s.each.empty())
    if (auto e = missing(s.each)) return e;
  const StepKind k = s.kind;
  if (s.required && k != StepKind::Ask) return err("`required` is for an ask step");
  if (s.required && k == StepKind::Ask)
    if (auto choices = parse_ask_choices(s.prompt); !choices) return err(choices.error());
  if (k == StepKind::Loop) {
    if (s.steps.empty()) return err("a `loop` step wants `steps`");
    const auto last = step_index_of(steps, s.steps.back());
    if (!last || steps[*last].kind != StepKind::Check)
      return err("a `loop`'s last step must be a `check`");
  }
  if (k == StepKind::Check && s.command.empty()) return err("a `check` step wants `command`");
  if (k == StepKind::Each && s.each.empty()) return err("an `each` step wants `each`");
  if (k != StepKind::Loop && s.max != 0) return err("`max` is a `loop`'s rounds");
  if (k != StepKind::Agent && s.isolate) return err("`isolate` is for an agent step");
  if ((k == StepKind::Each || k == StepKind::Loop || k == StepKind::Pick) && s.always)
    return err(
        "`always` is for an agent, check or ask step: a loop, each or pick cannot run on a "
        "failure");
  if (k == StepKind::Pick) {
    std::vector<std::string> distinct = s.after;
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    if (distinct.size() < 2) return err("a `pick` step wants two or more in `after`");
  }
  if (k != StepKind::Check && k != StepKind::Loop && s.prompt.empty())
    return err("the step has no prompt");
  return std::nullopt;
}

std::optional<WorkflowFileError> check_references(const std::vector<WorkflowStep>& steps,
                                                  size_t a) {
  const WorkflowStep& s = steps[a];
  for (const std::string& name : reference_names(s.prompt)) {
    if (platform::eq_ignore_ascii_case(name, "task")) continue;
    if (s.kind == StepKind::Each && platform::eq_ignore_ascii_case(name, "item")) continue;
    const auto b = find_step_by_id(steps, name);
    if (!b)
      return WorkflowFileError{
          fmt::format("`{}` uses `{{{{{}}}}}`, which names no step", s.id, name), s.line};
    if (waits_for(steps, a, *b) || loop_lists_before(steps, a, *b)) continue;
    if (*b == a)
      return WorkflowFileError{
          fmt::format("`{}` uses `{{{{{}}}}}`: a step cannot read its own answer", s.id, name),
          s.line};
    if (waits_for(steps, *b, a)) {
      std::string m =
          fmt::format("`{}` uses `{{{{{}}}}}`, but `{}` runs after it", s.id, name, steps[*b].id);
      for (const WorkflowStep& l : steps) {
        if (l.kind != StepKind::Loop) continue;
        const auto has = [&](const std::string& id) {
          return std::find(l.steps.begin(), l.steps.end(), id) != l.steps.end();
        };
        if (has(s.id) && has(steps[*b].id)) {
          m += fmt::format(
              " (a loop's step reads a later step's round before only when `steps` lists `{}` "
              "after `{}`)",
              steps[*b].id, s.id);
          break;
        }
      }
      return WorkflowFileError{std::move(m), s.line};
    }
  }
  return std::nullopt;
}

bool runs_gate(std::string_view command) {
  return find_build_command(command, "cargo xtask ci") ||
         find_build_command(command, "cargo xtask budgets");
}

}  // namespace

std::expected<WorkflowPlan, WorkflowFileError> check_workflow_plan(std::string_view text,
                                                                   std::string_view default_name) {
  WorkflowPlan plan;
  plan.name = default_name;
  const auto lines = workflow_lines(text);
  auto first = read_header(lines, plan);
  if (!first) return std::unexpected(first.error());
  auto read = parse_workflow_steps(lines, *first, plan.todo);
  if (!read) return std::unexpected(read.error());
  std::vector<WorkflowStep>& steps = plan.steps;
  steps = std::move(*read);

  for (auto& s : steps) {
    if (is_none_list(s.after, steps)) s.after.clear();
    if (is_none_list(s.steps, steps)) s.steps.clear();
  }
  for (size_t i = 0; i < steps.size(); ++i)
    if (steps[i].after.empty()) adopt_stray_after(steps, i);
  for (size_t i = 0; i < steps.size(); ++i) {
    std::vector<std::string> add;
    for (size_t t : unwaited_references(steps, i))
      if (std::find(add.begin(), add.end(), steps[t].id) == add.end()) add.push_back(steps[t].id);
    for (auto& id : add)
      if (std::find(steps[i].after.begin(), steps[i].after.end(), id) == steps[i].after.end())
        steps[i].after.push_back(std::move(id));
  }
  for (auto& s : steps)
    if (s.kind == StepKind::Check) s.command = add_wait_flag(s.command);

  if (steps.empty()) return fail("the workflow has no steps (`## ID` starts one)", 0);
  for (size_t i = 0; i < steps.size(); ++i)
    if (auto e = check_step(steps, i)) return std::unexpected(*e);
  if (!topological_order(steps)) return fail("the steps' `after` go round in a circle", 0);
  for (size_t i = 0; i < steps.size(); ++i)
    if (auto e = check_references(steps, i)) return std::unexpected(*e);
  const WorkflowStep* gate = nullptr;
  for (const auto& s : steps) {
    if (s.kind != StepKind::Check || !runs_gate(s.command)) continue;
    if (gate)
      return fail(fmt::format("one `cargo xtask ci` per workflow: the final gate; use `cargo "
                              "xtask check` or `quick test` between steps (`{}` and `{}` both "
                              "run one)",
                              gate->id, s.id),
                  s.line);
    gate = &s;
  }
  for (const auto& t : plan.todo)
    if (t.step && !step_index_of(steps, *t.step))
      return fail(fmt::format("the todo item names `{}`, which is no step", *t.step), t.line);
  return plan;
}

std::string workflow_error_text(const WorkflowFileError& error) {
  std::string out;
  line_error_text(error.message, error.line, out);
  return out;
}

std::string_view unwrap_workflow_answer(std::string_view answer) {
  const std::string_view a = trim_unicode_space(answer);
  if (a.size() >= 3 && a.starts_with("```")) {
    const size_t nl = a.find('\n');
    if (nl == std::string_view::npos) return a.substr(a.size());
    std::string_view rest = a.substr(nl + 1);
    if (rest.size() >= 3 && a.ends_with("```")) rest.remove_suffix(3);
    return trim_unicode_space(rest);
  }
  if (a.starts_with("##") || a.starts_with("---")) return a;
  // Line starts within `a`, so a taken block is a part of the answer.
  std::vector<std::string_view> lines;
  for (std::string_view rest = a;;) {
    const size_t nl = rest.find('\n');
    lines.push_back(rest.substr(0, nl));
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  const auto fence_of = [](std::string_view t) -> std::pair<char, size_t> {
    for (char c : {'`', '~'}) {
      size_t n = 0;
      while (n < t.size() && t[n] == c) ++n;
      if (n >= 3) return {c, n};
    }
    return {0, 0};
  };
  const auto bare = [](std::string_view t, char c, size_t at_least) {
    return !t.empty() && t.find_first_not_of(c) == std::string_view::npos && t.size() >= at_least;
  };
  size_t i = 0;
  while (i < lines.size()) {
    const auto [ch, count] = fence_of(trim_unicode_space(lines[i]));
    if (ch == 0) {
      ++i;
      continue;
    }
    const size_t open = i;
    bool steps = false;
    char inner = 0;
    size_t inner_n = 0;
    size_t close = 0;
    for (size_t j = open + 1; j < lines.size(); ++j) {
      const std::string_view t = trim_unicode_space(lines[j]);
      if (inner != 0) {
        if (bare(t, inner, inner_n)) inner = 0;
        continue;
      }
      if (lines[j].starts_with("## ")) steps = true;
      if (bare(t, ch, count)) {
        const bool two_more = steps && j + 2 < lines.size() &&
                              bare(trim_unicode_space(lines[j + 1]), ch, t.size()) &&
                              bare(trim_unicode_space(lines[j + 2]), ch, count);
        if (!two_more) {
          close = j;
          break;
        }
        inner = ch;
        inner_n = t.size();
        continue;
      }
      if (auto [c2, n2] = fence_of(t); c2 != 0) {
        inner = c2;
        inner_n = n2;
      }
    }
    if (close == 0) break;
    bool has_step = false;
    for (size_t j = open + 1; j < close; ++j) has_step = has_step || lines[j].starts_with("## ");
    if (has_step && close > open + 1) {
      const char* from = lines[open + 1].data();
      const char* to = lines[close].data();
      return trim_unicode_space(std::string_view(from, static_cast<size_t>(to - from)));
    }
    i = close + 1;
  }
  return a;
}

namespace {

// A name is one file name of the workflows folder, never a path out of it.
bool plain_workflow_name(std::string_view name) {
  if (name.empty() || name.front() == '.') return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.';
  });
}

}  // namespace

std::expected<WorkflowPlan, std::string> load_project_workflow(
    const std::filesystem::path& project_root, std::string_view name) {
  if (!plain_workflow_name(name))
    return std::unexpected(
        fmt::format("`{}` is no workflow name: letters, digits, -, _ and .", name));
  const std::filesystem::path rel =
      std::filesystem::path(".vexmoor") / "workflows" / (std::string(name) + ".md");
  auto text = platform::read_file_text(project_root / rel, kWorkflowFileBytes);
  if (!text)
    return std::unexpected(
        fmt::format("no workflow `{}`: {} cannot be read: {}", name, rel.string(),
                    platform::file_read_reason(text.error().sys_errno, kWorkflowFileBytes)));
  auto checked = check_workflow_plan(*text, name);
  if (!checked)
    return std::unexpected(
        fmt::format("{}: {}", rel.string(), workflow_error_text(checked.error())));
  return std::move(*checked);
}

}  // namespace vx::core::workflow
