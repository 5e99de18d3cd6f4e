// The templates are plain workflow files: the one plan check reads them, so a template in
// hand obeys the same rules as a saved file. The task is escaped before it goes in, since a
// prompt line that began "## " or "after:" would otherwise change the plan once re-read.
#include "core/workflow/templates.h"

#include <array>

#include "core/workflow/check.h"
#include "platform/text/text.h"
#include "platform/text/unicode_space.h"

namespace vx::core::workflow {
namespace {

constexpr std::string_view kZeroWidthSpace = "\xE2\x80\x8B";

// The check steps' commands find the project's own test or build command (its own script,
// a Makefile's target, package.json's script, cargo, go, CMake with ctest, pytest) and,
// when there is none, say so and fail.
constexpr std::string_view kFixCheckReview = R"vx(---
name: fix-check-review
description: fix, run the checks until they pass, then a review of the diff
---
## fix
effort: high
{{task}}

Make the change. If `if [ -x script/test ]; then script/test; elif [ -x scripts/test ]; then scripts/test; elif grep -qs '^test:' [Mm]akefile GNUmakefile; then make test; elif grep -qs '^check:' [Mm]akefile GNUmakefile; then make check; elif grep -qs '"test":' package.json; then npm test; elif [ -f Cargo.toml ]; then cargo test; elif [ -f go.mod ]; then go test ./...; elif [ -f CMakeLists.txt ]; then cmake -S . -B build && cmake --build build && ctest --test-dir build --output-on-failure; elif [ -f pytest.ini ] || [ -f pyproject.toml ] || [ -f setup.py ]; then python3 -m pytest; else echo 'no test command found here: no script/test, no test or check target in a Makefile, no test script in package.json, no Cargo.toml, go.mod, CMakeLists.txt or Python project' >&2; exit 1; fi` failed before, read why and fix that too.
Answer with the files you changed, one per line.

## test
kind: check
after: fix
command: if [ -x script/test ]; then script/test; elif [ -x scripts/test ]; then scripts/test; elif grep -qs '^test:' [Mm]akefile GNUmakefile; then make test; elif grep -qs '^check:' [Mm]akefile GNUmakefile; then make check; elif grep -qs '"test":' package.json; then npm test; elif [ -f Cargo.toml ]; then cargo test; elif [ -f go.mod ]; then go test ./...; elif [ -f CMakeLists.txt ]; then cmake -S . -B build && cmake --build build && ctest --test-dir build --output-on-failure; elif [ -f pytest.ini ] || [ -f pyproject.toml ] || [ -f setup.py ]; then python3 -m pytest; else echo 'no test command found here: no script/test, no test or check target in a Makefile, no test script in package.json, no Cargo.toml, go.mod, CMakeLists.txt or Python project' >&2; exit 1; fi

## until-green
kind: loop
steps: fix, test
max: 3

## review
agent: explore
after: until-green
always: on
effort: medium
Review the change just made for this task: {{task}}

Read `git diff`. Name only real problems, each with its file:line, and say
plainly when there are none. The checks' last round: {{test}}
)vx";

constexpr std::string_view kFanOut = R"vx(---
name: fan-out
description: list the files, change each one side by side, then build
---
## files
agent: explore
effort: low
List the files that must change for this task, one path per line and
nothing else: {{task}}

## change
kind: each
each: files
effort: medium
Make this file's part of the task, and change no other file.

Task: {{task}}
File: {{item}}

## build
kind: check
after: change
command: if [ -x script/build ]; then script/build; elif [ -x scripts/build ]; then scripts/build; elif grep -qs '^build:' [Mm]akefile GNUmakefile; then make build; elif [ -f Makefile ] || [ -f makefile ] || [ -f GNUmakefile ]; then make; elif grep -qs '"build":' package.json; then npm run build; elif [ -f Cargo.toml ]; then cargo build; elif [ -f go.mod ]; then go build ./...; elif [ -f CMakeLists.txt ]; then cmake -S . -B build && cmake --build build; elif [ -f pyproject.toml ] || [ -f setup.py ]; then python3 -m compileall -q -x '/[.]' .; else echo 'no build command found here: no script/build, no Makefile, no build script in package.json, no Cargo.toml, go.mod, CMakeLists.txt or Python project' >&2; exit 1; fi
)vx";

constexpr std::string_view kTwoWays = R"vx(---
name: two-ways
description: two solutions written side by side, a judge picks the better
---
## first
effort: high
Solve this task the most direct way. Do not edit files: answer with the
change as a unified diff and two lines on why it is right.

{{task}}

## second
effort: high
Solve this task a different way from the most direct one. Do not edit files:
answer with the change as a unified diff and two lines on why it is right.

{{task}}

## pick
kind: pick
after: first, second
effort: high
Pick the better solution for this task, say why in three lines, and give
it whole: {{task}}
)vx";

constexpr std::string_view kScanPlanImplement = R"vx(---
name: scan-plan-implement
description: look around, plan, implement — the planner may change the steps
dynamic: true
---
## scan
agent: explore
effort: low
Find the code this task touches and how it is used. Answer with paths,
line numbers and one line on each: {{task}}

## plan
after: scan
effort: high
Write a short, numbered plan for this task. Do not edit files.

Task: {{task}}
What is there: {{scan}}

## implement
after: plan
effort: medium
Carry out this plan, then say what you changed and what is left.

Task: {{task}}
Plan: {{plan}}
)vx";

constexpr std::string_view kDeep = R"vx(---
name: deep
description: split the task three levels down: parts, steps, edits, then one plan
---
## scan
agent: explore
effort: low
Find the code this task touches and how it is used. Answer with paths,
line numbers and one line on each: {{task}}

## parts
after: scan
effort: high
Split this task into 2 to 7 parts that can be done and checked one by one.
Do not edit files. Answer with one part per line, a short title and what
it covers, nothing else: no numbers, no blank lines, no headings.

Task: {{task}}
What is there: {{scan}}

## subparts
kind: each
each: parts
effort: high
Split this part of the task into 2 to 5 smaller steps, each small enough to
make and check in one go. Do not edit files. Answer with one step per line
in the form `PART › STEP — files — how it is checked`, nothing else.

Task: {{task}}
Part: {{item}}
What is there: {{scan}}

## edits
kind: each
each: subparts
effort: medium
Split this step into 1 to 4 concrete edits, each one change in one place.
Read the code it names first. Do not edit files. Answer with one edit per
line in the form `PART › STEP › EDIT — file:line — what changes — how it is
checked`, nothing else. If the line below is not a step, answer nothing.

Task: {{task}}
Step: {{item}}
What is there: {{scan}}

## plan
after: edits
effort: high
Put these edits together into one plan for this task: keep the parts and
steps in the order they must be done, drop doubles, name what one edit
needs from another and the open questions. Do not edit files.

Task: {{task}}
Parts: {{parts}}
Steps: {{subparts}}
Edits: {{edits}}
)vx";

constexpr std::array<BuiltinTemplate, 5> kTemplates{{
    {"fix-check-review", "fix, run the checks until they pass, then a review of the diff",
     kFixCheckReview},
    {"fan-out", "list the files, change each one side by side, then build", kFanOut},
    {"two-ways", "two solutions written side by side, a judge picks the better", kTwoWays},
    {"scan-plan-implement", "look around, plan, implement — the planner may change the steps",
     kScanPlanImplement},
    {"deep", "split the task three levels down: parts, steps, edits, then one plan", kDeep},
}};

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         c == '-' || c == '_';
}

// A line the workflow reader would take for a fence, a step heading or a wait.
bool line_needs_mark(std::string_view line) {
  std::string_view body = line;
  while (!body.empty() && (body.front() == ' ' || body.front() == '\t')) body.remove_prefix(1);
  if (body.starts_with("```") || body.starts_with("~~~")) return true;
  if (line.starts_with("## ")) return true;
  const std::string_view key = platform::trim_unicode_space(line.substr(0, line.find(':')));
  return platform::eq_ignore_ascii_case(key, "after");
}

struct Placeholder {
  size_t open = 0;   // the first "{"
  size_t close = 0;  // the first "}" of the closing pair
  std::string_view inner;  // trimmed
};

// The next "{{" at or after `from` with a "}}" after it; none when there is no such pair.
std::optional<Placeholder> next_placeholder(std::string_view text, size_t from) {
  const size_t open = text.find("{{", from);
  if (open == std::string_view::npos) return std::nullopt;
  const size_t close = text.find("}}", open + 2);
  if (close == std::string_view::npos) return std::nullopt;
  return Placeholder{open, close,
                     platform::trim_unicode_space(text.substr(open + 2, close - open - 2))};
}

void push_safe_line(std::string_view line, std::string& out) {
  if (line_needs_mark(line)) out += kZeroWidthSpace;
  size_t at = 0;
  for (auto p = next_placeholder(line, 0); p; p = next_placeholder(line, p->open + 2)) {
    bool name = !p->inner.empty();
    for (char c : p->inner) name = name && is_name_char(c);
    if (!name) continue;
    out += line.substr(at, p->open + 1 - at);
    out += kZeroWidthSpace;
    at = p->open + 1;
  }
  out += line.substr(at);
}

}  // namespace

std::span<const BuiltinTemplate> builtin_templates() { return kTemplates; }

std::string template_safe_task(std::string_view task) {
  std::string out;
  std::string_view rest = platform::trim_unicode_space(task);
  for (;;) {
    const size_t end = rest.find('\n');
    push_safe_line(rest.substr(0, end), out);
    if (end == std::string_view::npos) break;
    out += '\n';
    rest.remove_prefix(end + 1);
  }
  return out;
}

void fill_template_placeholders(std::vector<WorkflowStep>& steps, std::string_view task) {
  const std::string safe = template_safe_task(task);
  for (WorkflowStep& step : steps) {
    const std::string_view prompt = step.prompt;
    std::string filled;
    bool changed = false;
    size_t at = 0;
    for (auto p = next_placeholder(prompt, 0); p; p = next_placeholder(prompt, at)) {
      if (platform::eq_ignore_ascii_case(p->inner, "task")) {
        filled += prompt.substr(at, p->open - at);
        filled += safe;
        changed = true;
      } else {
        filled += prompt.substr(at, p->close + 2 - at);
      }
      at = p->close + 2;
    }
    if (!changed) continue;
    filled += prompt.substr(at);
    step.prompt = std::move(filled);
  }
}

std::expected<WorkflowPlan, std::string> open_saved_workflow(
    const std::filesystem::path& project_root, std::string_view name, std::string_view task) {
  auto plan = load_project_workflow(project_root, name);
  if (plan && !platform::trim_unicode_space(task).empty())
    fill_template_placeholders(plan->steps, task);
  return plan;
}

std::optional<std::expected<WorkflowPlan, std::string>> builtin_workflow_templates(
    std::string_view name, std::string_view task) {
  for (const BuiltinTemplate& t : kTemplates) {
    if (t.name != name) continue;
    auto plan = check_workflow_plan(t.file_text, t.name);
    if (!plan) return std::unexpected(workflow_error_text(plan.error()));
    fill_template_placeholders(plan->steps, task);
    return std::move(*plan);
  }
  return std::nullopt;
}

}  // namespace vx::core::workflow
