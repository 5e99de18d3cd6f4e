// The replanning texts and the merge.
#include "core/workflow/replan.h"

#include <fmt/format.h>
#include <utf8proc.h>

#include <algorithm>

#include "core/workflow/check.h"
#include "platform/text/text.h"
#include "platform/text/unicode_space.h"
#include "platform/text/utf8.h"

namespace vx::core::workflow {
namespace {

constexpr std::string_view kAnswerForm =
    "Answer with a workflow file and nothing else: no fence, no comment.";

constexpr std::string_view kFileRules =
    "The file: steps, each starting with a line `## ID` (letters, digits, - and _).\n"
    "Under it, `key: value` lines, then the step's prompt. Keys:\n"
    "- kind: agent (default) | each | check | loop | ask | pick\n"
    "- agent: the subagent type (agent, each, pick)\n"
    "- effort: low | medium | high \xE2\x80\x94 only where a step clearly needs more or less "
    "than usual\n"
    "- after: ids this step waits for, comma-separated\n"
    "- each: the id whose answer's lines are fanned out over (kind each)\n"
    "- command: the shell command (kind check; passes on exit status 0)\n"
    "- steps: ids repeated until the last, a check, passes (kind loop); max: rounds\n"
    "- note: a short one-line comment on what the step is for, shown to the person\n"
    "- minutes: the step's own ceiling; it ends with what it has\n"
    "- always: on \xE2\x80\x94 the step runs even when a step it waits for failed; its `{{ID}}` "
    "is then the failure (a final review, a report)\n"
    "- isolate: on \xE2\x80\x94 an agent step works in its own git worktree; its diff is applied "
    "back when it succeeds\n"
    "- required: on \xE2\x80\x94 an ask needs exactly one explicit choice; continuation is not "
    "policy consent\n"
    "- at most one `cargo xtask ci`/`budgets` check, the last gate; `--wait` is added to it; "
    "between steps use `cargo xtask check` or `cargo xtask quick test -p CRATE`\n"
    "`{{ID}}` in a prompt is that step's answer. Steps without `after` run at once.\n"
    "In a loop, `{{ID}}` of a later step of the same loop is that step's outcome of the round "
    "before (the check's failure a fix step reads).\n"
    "A failed step skips what waits for it, unless that is `always: on`.\n"
    "Use required asks for decisions: question text then a closing list of 2-4 unique labels.\n"
    "`- Label \xE2\x80\x94 description` supplies detail; indented continuation lines preserve full "
    "descriptions.\n"
    "Example:\n"
    "## policy\n"
    "kind: ask\n"
    "required: on\n"
    "May external requests be made?\n"
    "- Allow \xE2\x80\x94 Permit external requests for this task.\n"
    "- Deny \xE2\x80\x94 Work offline only.\n"
    "Never treat a legacy ask's Go on as consent to a policy.\n"
    "An optional section `## todo`, before, after or between the steps (no step may be called "
    "todo) lists what is left,\n"
    "one item a line: `- [ ] [ID] text` for step ID, `- [ ] text` for the goal as a whole;\n"
    "`- [x]` marks an item done. A step may have many items; every ID names a step.\n"
    "Prefer few steps; independent work as separate steps without `after`, so it runs in "
    "parallel.\n"
    "Do not write `model`: the person chooses models.";

// The first 2,000 characters, and "…" when there were more.
std::string cut_answer(std::string_view text) {
  size_t i = 0, count = 0;
  while (i < text.size() && count < 2000) {
    (void)platform::decode_utf8_lenient(text, i);
    ++count;
  }
  if (i >= text.size()) return std::string(text);
  return std::string(text.substr(0, i)) + "\xE2\x80\xA6";
}

std::string state_text(const StepSlot& slot) {
  switch (slot.state) {
    case StepState::Waiting:
      return "waiting";
    case StepState::Running:
      return "running";
    case StepState::Done:
      return "done: " + cut_answer(slot.text);
    case StepState::Failed:
      return "failed: " + std::string(std::string_view(slot.text).substr(0, slot.text.find('\n')));
    case StepState::Skipped:
      return "skipped";
  }
  return {};
}

// The leading run of letters and digits (ASCII, and Unicode letters and numbers).
std::string_view first_word(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    size_t next = i;
    const char32_t cp = platform::decode_utf8_lenient(text, next);
    const auto cat = utf8proc_category(static_cast<utf8proc_int32_t>(cp));
    const bool word = (cat >= UTF8PROC_CATEGORY_LU && cat <= UTF8PROC_CATEGORY_LO) ||
                      (cat >= UTF8PROC_CATEGORY_ND && cat <= UTF8PROC_CATEGORY_NO);
    if (!word) break;
    i = next;
  }
  return text.substr(0, i);
}

bool started(StepState s) {
  return s == StepState::Running || s == StepState::Done || s == StepState::Failed;
}

const WorkflowStep* first_with_id(const std::vector<WorkflowStep>& steps, std::string_view id) {
  for (const WorkflowStep& s : steps)
    if (s.id == id) return &s;
  return nullptr;
}

}  // namespace

std::string_view workflow_file_rules() {
  return kFileRules;
}

std::string workflow_format_rules() {
  return fmt::format("{}\n\n{}", kAnswerForm, kFileRules);
}

std::string build_replan_prompt(const WorkflowPlan& plan, const std::vector<StepSlot>& slots,
                                std::string_view task) {
  std::string out = "A workflow is running for this task:\n\n";
  out += platform::trim_unicode_space(task);
  out += "\n\nIts file:\n\n";
  out += write_workflow_file(plan);
  out += "\nWhere its steps are:\n";
  for (size_t i = 0; i < plan.steps.size() && i < slots.size(); ++i)
    out += fmt::format("- {}: {}\n", plan.steps[i].id, state_text(slots[i]));
  out +=
      "\nIf the plan still fits, answer exactly KEEP. Otherwise answer the whole file again: "
      "keep every done, failed and running step as it is; add, change or drop only waiting "
      "ones. Keep the `## todo` block up to date: mark finished items `[x]`, add what the "
      "answers show is left. "
      "A step that failed with an answer starting `timeout: no tokens for` was killed as idle: "
      "before it is retried, add a step `diagnose-ID` (ID is the hung step's) that finds out why "
      "it hung, and make the retry wait for it with `after:`.";
  out += "\n\n";
  out += workflow_format_rules();
  return out;
}

std::string build_plan_prompt(std::string_view task, const std::vector<AgentType>& types) {
  std::string out = "Plan a workflow for this task:\n\n";
  out += platform::trim_unicode_space(task);
  out += "\n\nSubagent types:\n";
  for (const AgentType& t : types)
    if (t.name != "advisor") out += fmt::format("- {}: {}\n", t.name, t.description);
  out += "\n";
  out += workflow_format_rules();
  return out;
}

std::string planner_failure_notice(std::string_view reason) {
  return fmt::format("workflow: the planner gave no plan: {}", reason);
}

std::expected<WorkflowPlan, std::string> read_planner_answer(std::string_view answer,
                                                             std::string_view default_name) {
  auto plan = check_workflow_plan(unwrap_workflow_answer(answer), default_name);
  if (!plan) return std::unexpected(planner_failure_notice(workflow_error_text(plan.error())));
  return std::move(*plan);
}

ReplanVerdict read_replan_answer(const WorkflowPlan& current, std::string_view answer) {
  ReplanVerdict verdict;
  const std::string_view u = unwrap_workflow_answer(answer);
  const std::string_view word = first_word(u);
  const auto lines = workflow_lines(u);
  const bool has_heading = std::any_of(lines.begin(), lines.end(),
                                       [](std::string_view l) { return l.starts_with("## "); });
  if (word.size() == 4 && platform::eq_ignore_ascii_case(word, "keep") && !has_heading) {
    verdict.keep = true;
    return verdict;
  }
  auto next = check_workflow_plan(u, current.name);
  if (!next) {
    verdict.refusal = workflow_error_text(next.error());
    return verdict;
  }
  // A check command runs in the person's shell: only the ones they saw with the plan may.
  for (const WorkflowStep& s : next->steps) {
    if (s.kind != StepKind::Check) continue;
    const bool seen = std::any_of(current.steps.begin(), current.steps.end(), [&](const auto& c) {
      return c.kind == StepKind::Check && c.command == s.command;
    });
    if (!seen) {
      verdict.refusal =
          fmt::format("it brings a command the person has not seen: `{}` in `{}`", s.command, s.id);
      return verdict;
    }
  }
  verdict.plan = std::move(*next);
  return verdict;
}

std::optional<std::string> merge_replanned_plan(WorkflowPlan& plan, std::vector<StepSlot>& slots,
                                                WorkflowPlan next) {
  for (size_t i = 0; i < slots.size() && i < plan.steps.size(); ++i) {
    if (!started(slots[i].state)) continue;
    const WorkflowStep* kept = first_with_id(next.steps, plan.steps[i].id);
    if (kept == nullptr || kept->kind != plan.steps[i].kind)
      return fmt::format("the new plan drops or changes the started step `{}`", plan.steps[i].id);
  }
  std::vector<StepSlot> fresh;
  for (WorkflowStep& s : next.steps) {
    StepSlot slot;
    const auto old = std::find_if(plan.steps.begin(), plan.steps.end(),
                                  [&](const WorkflowStep& o) { return o.id == s.id; });
    const size_t at = static_cast<size_t>(old - plan.steps.begin());
    if (old != plan.steps.end() && at < slots.size()) {
      if (started(slots[at].state)) {
        s = *old;
        slot = slots[at];
      } else {
        if (!s.model) s.model = old->model;
        if (s.effort == ai::EffortLevel::None) s.effort = old->effort;
        slot.previous = slots[at].previous;
      }
    }
    fresh.push_back(std::move(slot));
  }
  if (next.todo.empty()) {
    for (const WorkflowTodo& t : plan.todo)
      if (!t.step || first_with_id(next.steps, *t.step) != nullptr) next.todo.push_back(t);
  }
  next.dynamic = plan.dynamic;
  next.planner_model = plan.planner_model;
  next.planner_effort = plan.planner_effort;
  plan = std::move(next);
  slots = std::move(fresh);
  StepGraphRun run{plan.steps, slots};
  for (size_t i = 0; i < run.slots.size(); ++i)
    if (run.slots[i].state == StepState::Failed)
      skip_dependants(run, i,
                      run.steps[i].kind == StepKind::Ask && run.slots[i].text == kCancelText);
  slots = std::move(run.slots);
  return std::nullopt;
}

}  // namespace vx::core::workflow
