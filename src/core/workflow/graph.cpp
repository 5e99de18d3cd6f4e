// The step graph. Plans are small (tens of steps), so every operation scans the steps
// linearly; only the transitive wait keeps a visited mark so that a circle cannot loop.
#include "core/workflow/graph.h"

#include <algorithm>

#include "platform/text/text.h"
#include "platform/text/unicode_space.h"

namespace vx::core::workflow {
namespace {

bool contains(const std::vector<std::string>& ids, std::string_view id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

bool names(const WorkflowStep& s, std::string_view id) {
  return contains(s.after, id) || contains(s.steps, id) || (!s.each.empty() && s.each == id);
}

bool implicit_loop_dependency(const std::vector<WorkflowStep>& steps, size_t s, size_t l) {
  const WorkflowStep& step = steps[s];
  const WorkflowStep& loop = steps[l];
  if (s == l || loop.kind != StepKind::Loop || contains(loop.steps, step.id) ||
      names(step, loop.id))
    return false;
  const auto member = [&](const std::string& id) { return contains(loop.steps, id); };
  return std::any_of(step.after.begin(), step.after.end(), member) ||
         std::any_of(step.steps.begin(), step.steps.end(), member) ||
         (!step.each.empty() && member(step.each));
}

bool ascii_name(std::string_view s) {
  if (s.empty()) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '-' || c == '_';
  });
}

// Explicit dependencies (after, steps, each) by position, ids that name no step passed over.
std::vector<size_t> explicit_dependencies(const std::vector<WorkflowStep>& steps, size_t pos) {
  std::vector<size_t> out;
  const WorkflowStep& s = steps[pos];
  for (const auto& id : s.after)
    if (auto p = step_index(steps, id)) out.push_back(*p);
  for (const auto& id : s.steps)
    if (auto p = step_index(steps, id)) out.push_back(*p);
  if (!s.each.empty())
    if (auto p = step_index(steps, s.each)) out.push_back(*p);
  return out;
}

bool ended(StepState s) {
  return s == StepState::Done || s == StepState::Failed || s == StepState::Skipped;
}

}  // namespace

std::optional<size_t> step_index(const std::vector<WorkflowStep>& steps, std::string_view id) {
  for (size_t i = 0; i < steps.size(); ++i)
    if (steps[i].id == id) return i;
  return std::nullopt;
}

std::optional<size_t> find_step_by_id(const std::vector<WorkflowStep>& steps,
                                      std::string_view name) {
  if (auto p = step_index(steps, name)) return p;
  for (size_t i = 0; i < steps.size(); ++i)
    if (platform::eq_ignore_ascii_case(steps[i].id, name)) return i;
  return std::nullopt;
}

std::vector<size_t> step_dependencies(const std::vector<WorkflowStep>& steps, size_t pos) {
  std::vector<size_t> out = explicit_dependencies(steps, pos);
  for (size_t l = 0; l < steps.size(); ++l)
    if (implicit_loop_dependency(steps, pos, l)) out.push_back(l);
  return out;
}

bool waits_for(const std::vector<WorkflowStep>& steps, size_t from, size_t to) {
  std::vector<bool> seen(steps.size(), false);
  std::vector<size_t> stack = step_dependencies(steps, from);
  while (!stack.empty()) {
    const size_t p = stack.back();
    stack.pop_back();
    if (p == to) return true;
    if (seen[p]) continue;
    seen[p] = true;
    for (size_t d : step_dependencies(steps, p)) stack.push_back(d);
  }
  return false;
}

bool loop_lists_before(const std::vector<WorkflowStep>& steps, size_t reader, size_t target) {
  for (const WorkflowStep& l : steps) {
    if (l.kind != StepKind::Loop) continue;
    const auto r = std::find(l.steps.begin(), l.steps.end(), steps[reader].id);
    const auto t = std::find(l.steps.begin(), l.steps.end(), steps[target].id);
    if (r != l.steps.end() && t != l.steps.end() && r < t) return true;
  }
  return false;
}

std::vector<std::string> reference_names(std::string_view text) {
  std::vector<std::string> out;
  size_t at = text.find("{{");
  while (at != std::string_view::npos) {
    const size_t start = at + 2;
    const size_t next = text.find("{{", start);
    const size_t close = text.find("}}", start);
    if (close != std::string_view::npos && (next == std::string_view::npos || close < next)) {
      const std::string_view name = platform::trim_unicode_space(text.substr(start, close - start));
      if (ascii_name(name)) out.emplace_back(name);
    }
    at = next;
  }
  return out;
}

std::vector<size_t> unwaited_references(const std::vector<WorkflowStep>& steps, size_t pos) {
  std::vector<size_t> out;
  const WorkflowStep& s = steps[pos];
  for (const std::string& name : reference_names(s.prompt)) {
    if (platform::eq_ignore_ascii_case(name, "task")) continue;
    if (s.kind == StepKind::Each && platform::eq_ignore_ascii_case(name, "item")) continue;
    const auto t = find_step_by_id(steps, name);
    if (!t || *t == pos || contains(s.after, steps[*t].id)) continue;
    if (waits_for(steps, *t, pos) || loop_lists_before(steps, pos, *t)) continue;
    out.push_back(*t);
  }
  return out;
}

bool is_none_list(const std::vector<std::string>& list, const std::vector<WorkflowStep>& steps) {
  if (list.size() != 1) return false;
  if (!platform::eq_ignore_ascii_case(list[0], "none") && list[0] != "-") return false;
  return std::none_of(steps.begin(), steps.end(), [&](const WorkflowStep& s) {
    return platform::eq_ignore_ascii_case(s.id, list[0]);
  });
}

std::optional<std::vector<size_t>> topological_order(const std::vector<WorkflowStep>& steps) {
  const size_t n = steps.size();
  std::vector<std::vector<size_t>> deps(n);
  std::vector<size_t> count(n);
  for (size_t i = 0; i < n; ++i) {
    deps[i] = step_dependencies(steps, i);
    count[i] = deps[i].size();
  }
  std::vector<size_t> stack, order;
  for (size_t i = n; i-- > 0;)
    if (count[i] == 0) stack.push_back(i);
  while (!stack.empty()) {
    const size_t p = stack.back();
    stack.pop_back();
    order.push_back(p);
    for (size_t i = n; i-- > 0;) {
      const size_t hits = static_cast<size_t>(std::count(deps[i].begin(), deps[i].end(), p));
      if (hits == 0 || count[i] == 0) continue;
      count[i] -= std::min(hits, count[i]);
      if (count[i] == 0) stack.push_back(i);
    }
  }
  if (order.size() < n) return std::nullopt;
  return order;
}

std::vector<size_t> ready_steps(const std::vector<StepSlot>& slots,
                                const std::vector<WorkflowStep>& steps) {
  std::vector<size_t> out;
  for (size_t i = 0; i < steps.size(); ++i) {
    if (slots[i].state != StepState::Waiting) continue;
    const auto deps = step_dependencies(steps, i);
    const bool ok = std::all_of(deps.begin(), deps.end(), [&](size_t d) {
      return steps[i].always ? ended(slots[d].state) : slots[d].state == StepState::Done;
    });
    if (ok) out.push_back(i);
  }
  return out;
}

void skip_dependants(StepGraphRun& run, size_t pos, bool force) {
  const std::string& id = run.steps[pos].id;
  for (size_t i = 0; i < run.steps.size(); ++i) {
    if (run.slots[i].state != StepState::Waiting) continue;
    if (!force && run.steps[i].always) continue;
    if (names(run.steps[i], id) || implicit_loop_dependency(run.steps, i, pos)) {
      run.slots[i].state = StepState::Skipped;
      run.slots[i].text.clear();
      skip_dependants(run, i, force);
    }
  }
}

void record_step_result(StepGraphRun& run, size_t pos, bool failed, std::string text) {
  run.slots[pos].state = failed ? StepState::Failed : StepState::Done;
  run.slots[pos].text = std::move(text);
  if (failed) skip_dependants(run, pos, false);
}

void cancel_step(StepGraphRun& run, size_t pos) {
  run.slots[pos].state = StepState::Failed;
  run.slots[pos].text = std::string(kCancelText);
  skip_dependants(run, pos, true);
}

std::optional<std::string> outcome_text(const StepSlot& slot) {
  switch (slot.state) {
    case StepState::Done: return slot.text;
    case StepState::Failed:
      return "failed: " + std::string(platform::trim_unicode_space_end(slot.text));
    case StepState::Skipped: return std::string("skipped: something it needed failed");
    default: return std::nullopt;
  }
}

void reset_loop_round(StepGraphRun& run, size_t loop) {
  for (const std::string& id : run.steps[loop].steps) {
    const auto p = step_index(run.steps, id);
    if (!p || run.slots[*p].state == StepState::Running) continue;
    StepSlot& slot = run.slots[*p];
    if (auto text = outcome_text(slot))
      slot.previous = RoundOutcome{std::move(*text), slot.state != StepState::Done};
    slot.state = StepState::Waiting;
    slot.text.clear();
  }
}

std::optional<std::string> done_answer(const StepGraphRun& run, std::string_view id) {
  const auto p = step_index(run.steps, id);
  if (p && run.slots[*p].state == StepState::Done) return run.slots[*p].text;
  return std::nullopt;
}

std::optional<size_t> loop_ending_with(const StepGraphRun& run, size_t pos) {
  for (size_t i = 0; i < run.steps.size(); ++i) {
    const WorkflowStep& l = run.steps[i];
    if (l.kind == StepKind::Loop && run.slots[i].state == StepState::Waiting &&
        !l.steps.empty() && l.steps.back() == run.steps[pos].id)
      return i;
  }
  return std::nullopt;
}

}  // namespace vx::core::workflow
