// Ultra mode's texts and its answer grammar. Everything here is for the
// model and stays English.
#include "core/goal/ultra.h"

#include <fmt/format.h>
#include <utf8proc.h>

#include <optional>
#include <vector>

#include "core/workflow/replan.h"
#include "platform/text/strings.h"
#include "platform/text/unicode_space.h"
#include "platform/text/utf8.h"

namespace vx::core {
namespace {

constexpr std::string_view kVariantPlan =
    "Independent parts are separate steps without `after`, so they run in parallel; the last "
    "step is an agent step after all the others, with `always: on` so it runs when a check failed "
    "too: a fresh subagent reviews the result against the goal and reports what is wrong. ";
constexpr std::string_view kVariantRepair =
    "One or two steps only: a `fix` step for the judge's remarks, and the final check after it (a "
    "`kind: check` step with the goal's command, or the project's) — nothing else: no "
    "re-exploration, no review step, no steps for what the judge did not fault. ";
constexpr std::string_view kPlanOpening = "Plan the workflow that reaches this goal";

std::string_view trim(std::string_view s) {
  return platform::trim_unicode_space_lenient(s);
}

std::string lower(std::string_view s) {
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    const char32_t cp = platform::decode_utf8_lenient(s, i);
    platform::append_utf8(out, static_cast<char32_t>(utf8proc_tolower(static_cast<int32_t>(cp))));
  }
  return out;
}

bool is_word_char(char32_t cp) {
  const auto cat = utf8proc_category(static_cast<int32_t>(cp));
  return (cat >= UTF8PROC_CATEGORY_LU && cat <= UTF8PROC_CATEGORY_LO) ||
         (cat >= UTF8PROC_CATEGORY_ND && cat <= UTF8PROC_CATEGORY_NO);
}

// Runs of letters and digits of a lower-cased text.
std::vector<std::string> words_of(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  size_t i = 0;
  while (i < text.size()) {
    const size_t at = i;
    const char32_t cp = platform::decode_utf8_lenient(text, i);
    if (is_word_char(cp)) {
      word.append(text.substr(at, i - at));
    } else if (!word.empty()) {
      words.push_back(std::move(word));
      word.clear();
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

bool starts_with_any(std::string_view word, std::initializer_list<std::string_view> stems) {
  for (std::string_view s : stems)
    if (word.starts_with(s)) return true;
  return false;
}

constexpr std::string_view kPhaseWords[] = {"",         "asking",     "splitting", "planning",
                                            "critique", "confirming", "working",   "judging"};

}  // namespace

std::string_view ultra_phase_word(UltraPhase phase) {
  const auto at = static_cast<size_t>(phase);
  return at < std::size(kPhaseWords) ? kPhaseWords[at] : std::string_view();
}

UltraPhase ultra_phase_code(std::string_view word) {
  for (size_t i = 1; i < std::size(kPhaseWords); ++i)
    if (kPhaseWords[i] == word) return static_cast<UltraPhase>(i);
  return UltraPhase::none;
}

std::string wrap_ultra_tag(std::string_view text) {
  return fmt::format("<ultra from=\"vexmoor\">{}</ultra>", text);
}

std::string ultra_frame(UltraFrame frame) {
  switch (frame) {
    case UltraFrame::SmallTask:
      return wrap_ultra_tag(
          "Ultra mode: the person's message below is a small task — shipping, or a step or two. "
          "Do it yourself now, in this turn; open no goal and plan no workflow. Before you answer, "
          "have a separate `explore` subagent review the result with fresh eyes, and end, after "
          "the follow-ups, with the line `ULTRA: done`.");
    case UltraFrame::CycleStart:
      return wrap_ultra_tag(
          "Ultra mode: the person's message below starts a cycle.\n"
          "- Interview adaptively: read code, docs and history first; before calling `question` "
          "(at most 3, recommended first with why; only what the person alone decides), write a "
          "brief `> [!RECAP]` block in plain human language (what was found or settled and what "
          "decision is next). A clear task needs no questions: say so.\n"
          "- Only these are done in this turn: a question, investigation or check; shipping, "
          "release, deploy or tests; a focused edit of a few lines and its test. Have an "
          "`explore` subagent review code changes, and end with `ULTRA: done`, after the "
          "follow-ups.\n"
          "- Everything else is a workflow (`ULTRA: goal`) — the default, and the answer in "
          "doubt: new code or features, several files, rounds (green, faster, not flaky), a "
          "proposal awaiting a yes. Change no files; end, after the follow-ups, with:\n"
          "ULTRA: goal\n"
          "GOAL: the checkable outcome, in a few lines\n"
          "CHECK: shell command exiting 0 when met, or none");
    case UltraFrame::InterviewAnswer:
      return wrap_ultra_tag(
          "Ultra mode: the person answered your question; go on with the interview from where it "
          "stood — before calling `question`, write a brief `> [!RECAP]` block in plain human "
          "language (what was found or settled and what decision is next), and ask only what is "
          "still open. Only a question or check, shipping, release, deploy, running tests or a "
          "focused edit of a few lines (with an `explore` review) is done now, ending, after the "
          "follow-ups, with `ULTRA: done`. Everything else — the default, and the answer in doubt "
          "— is `ULTRA: goal` (with `GOAL:` and `CHECK:`, changing no files): new code or "
          "features, several files, rounds, a proposal awaiting a yes. Or `ULTRA: wait`.");
    case UltraFrame::MissingLine:
      return wrap_ultra_tag(
          "Ultra mode: your last answer ended without an `ULTRA:` line, and the cycle cannot go "
          "on without one. Add nothing else; end this turn, after the follow-ups, with exactly "
          "one of:\n"
          "ULTRA: done — the task is done and reviewed\n"
          "ULTRA: goal, then `GOAL:` and `CHECK:` lines — a goal is to be planned\n"
          "ULTRA: wait — you are waiting for the person's answer");
  }
  return {};
}

std::string build_ultra_plan_prompt(std::string_view opening, std::string_view goal,
                                    std::string_view remarks, std::string_view decomposition,
                                    std::string_view variant) {
  std::string out(opening);
  out += ".\n\nGoal:\n";
  out += trim(goal);
  if (!trim(remarks).empty()) {
    out += "\n\nThe judge's remarks:\n";
    out += trim(remarks);
  }
  if (!trim(decomposition).empty()) {
    out +=
        "\n\nThe decomposition (the `deep` workflow's plan; steps follow its parts and order, "
        "independent parts in parallel):\n";
    out += trim(decomposition);
  }
  out += "\n\nChange no files in this turn. ";
  out += variant;
  out +=
      "Start the file with a front matter that sets `dynamic: on` (`---`, `dynamic: on`, `---`), "
      "so the plan is revised after each step. End it with a `## todo` block: the concrete items "
      "the goal needs, more of them than there are steps, each tied to its step or to the goal. "
      "Answer with the workflow file only. ";
  out +=
      "A step that failed with an answer starting `timeout: no tokens for` was killed as idle: "
      "before it is retried, add a step `diagnose-ID` (ID is the hung step's) that finds out why "
      "it hung, and make the retry wait for it with `after:`.";
  out += "\n\n";
  out += workflow::workflow_file_rules();
  return wrap_ultra_tag(out);
}

std::string plan_prompt_for_goal(std::string_view goal, std::string_view decomposition) {
  if (trim(decomposition).empty())
    return build_ultra_plan_prompt(kPlanOpening, goal, {}, {}, kVariantPlan);
  return build_ultra_plan_prompt(
      "Plan the workflow that reaches this goal, following the decomposition below", goal, {},
      decomposition, kVariantPlan);
}

std::string repair_prompt_for_goal(std::string_view goal, std::string_view remarks) {
  return build_ultra_plan_prompt(
      "The goal is not met yet. Plan the repair workflow for the judge's remarks", goal, remarks,
      {}, kVariantRepair);
}

std::string build_ultra_review_prompt(std::string_view goal, std::string_view workflow) {
  std::string out =
      "Review the workflow below before the person confirms it: against the goal, and against "
      "the code it touches (read what its claims rest on; change no files).\n\nGoal:\n";
  out += trim(goal);
  out += "\n\nThe workflow:\n\n";
  out += trim(workflow);
  out +=
      "\n\nLook for: steps that are redundant or explore again what the plan already knows; what "
      "the goal needs and no step does; gates (`kind: check` steps) heavier than the change "
      "needs; independent parts made to wait for each other (no `after` between them: they run "
      "in parallel); the last step — a review by a fresh subagent with `always: on`, after all "
      "the others. Keep the front matter (`dynamic: on`) and the `## todo` block, corrected to "
      "match. Answer with the corrected workflow file only — or exactly KEEP when nothing "
      "changes.\n\n";
  out += workflow::workflow_file_rules();
  return wrap_ultra_tag(out);
}

std::string_view strip_markdown_marks(std::string_view line) {
  while (!line.empty() && (line.front() == '*' || line.front() == '`')) line.remove_prefix(1);
  while (!line.empty() && (line.back() == '*' || line.back() == '`')) line.remove_suffix(1);
  return line;
}

std::optional<std::string> check_line_value(std::string_view rest) {
  const size_t follow = rest.find("<vexmoor-follow-ups>");
  if (follow != std::string_view::npos) rest = rest.substr(0, follow);
  rest = trim(rest);
  while (!rest.empty() && rest.front() == '`') rest.remove_prefix(1);
  while (!rest.empty() && rest.back() == '`') rest.remove_suffix(1);
  rest = trim(rest);
  if (rest.empty() || lower(rest) == "none") return std::nullopt;
  return std::string(rest);
}

UltraLine read_ultra_lines(std::string_view answer) {
  const auto next_line = [](std::string_view& rest) {
    return trim(strip_markdown_marks(trim(platform::take_line(rest))));
  };
  // Only the last `ULTRA:` line and the lines after it count: the lines are looked at from
  // the end, so a long answer with its marker at the end is not read through.
  std::optional<std::string_view> marker;
  std::string_view after;
  for (size_t end = answer.size();;) {
    const size_t nl = end == 0 ? std::string_view::npos : answer.rfind('\n', end - 1);
    const size_t start = nl == std::string_view::npos ? 0 : nl + 1;
    std::string_view line = answer.substr(start, end - start);
    const std::string_view shown = next_line(line);
    if (shown.starts_with("ULTRA:")) {
      marker = shown;
      after = end < answer.size() ? answer.substr(end + 1) : std::string_view{};
      break;
    }
    if (nl == std::string_view::npos) break;
    end = nl;
  }
  UltraLine out;
  if (!marker) return out;
  std::string_view word = trim(marker->substr(6));
  while (!word.empty() && word.front() == '`') word.remove_prefix(1);
  while (!word.empty() && word.back() == '`') word.remove_suffix(1);
  size_t end = 0;
  while (end < word.size() && word[end] != ' ' && word[end] != ',' && word[end] != '-' &&
         !word.substr(end).starts_with("\xE2\x80\x94"))
    ++end;
  word = word.substr(0, end);
  if (word.size() != 4) return out;
  const std::string w = lower(word);
  if (w == "wait") out.kind = UltraLine::Kind::Wait;
  if (w == "done") out.kind = UltraLine::Kind::Done;
  if (w != "goal") return out;
  std::string goal;
  bool in_goal = false;
  for (std::string_view rest = after; !rest.empty();) {
    const std::string_view line = next_line(rest);
    if (line.starts_with("GOAL:")) {
      goal += trim(line.substr(5));
      in_goal = true;
    } else if (line.starts_with("CHECK:")) {
      out.check = check_line_value(line.substr(6));
      in_goal = false;
    } else if (!line.empty() && in_goal) {
      goal += '\n';
      goal += line;
    }
  }
  const std::string_view text = trim(goal);
  if (text.empty()) return UltraLine{};
  out.kind = UltraLine::Kind::Goal;
  out.goal = std::string(text);
  return out;
}

bool is_shipping_task(std::string_view message) {
  message = trim(message);
  size_t lines = 1;
  for (char c : message) lines += c == '\n';
  if (lines > 2) return false;
  size_t runs = 0;
  for (std::string_view rest = message; !rest.empty();) {
    while (size_t n = platform::unicode_space_at(rest)) rest.remove_prefix(n);
    if (rest.empty()) break;
    ++runs;
    while (!rest.empty() && platform::unicode_space_at(rest) == 0) rest.remove_prefix(1);
  }
  if (runs > 12) return false;
  const std::string text = lower(message);
  const std::vector<std::string> words = words_of(text);
  for (const std::string& w : words)
    if (starts_with_any(
            w, {"implement", "refactor", "rewrite", "добав", "реализ", "рефактор", "перепиш"}))
      return false;
  if (text.find("pull request") != std::string::npos) return true;
  for (const std::string& w : words) {
    if (w == "pr" || w == "prs") return true;
    if (starts_with_any(
            w,
            {"commit",   "merge",  "push",    "rebase", "deploy",  "release", "cherry",   "коммит",
             "закоммит", "пуш",    "запуш",   "мерж",   "смерж",   "влей",    "слей",     "слить",
             "влить",    "деплой", "задепло", "релиз",  "зарелиз", "ребейз",  "заребейз", "выложи",
             "вылож",    "выклад", "выкат",   "отправ", "черри",   "додел",   "продолж"}))
      return true;
  }
  return false;
}

bool is_gate_wait_text(std::string_view text) {
  const std::string t = lower(text);
  for (std::string_view p : {"timed out", "window is held", "builds are running",
                             "standing in line", "in line for a build slot"})
    if (t.find(p) != std::string::npos) return true;
  return false;
}

std::string wrap_interview_prompt(std::string_view topic) {
  return fmt::format(
      "[vexmoor interview]\n{}\n[The harness wrote this for the person's /interview; the person "
      "did not type it. Their own words follow: the topic.]",
      trim(topic));
}

}  // namespace vx::core
