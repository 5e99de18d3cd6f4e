// The cycle reads only what the model wrote in this turn's answer; a goal it
// opens carries a check the model wrote, marked so that the goal's runner
// asks the permission engine before running it.
#include "tui/app/ultra_step.h"

#include "core/lang.h"
#include "core/ultra.h"
#include "platform/unicode_space.h"
#include "tui/app/rows.h"
#include "tui/app/state.h"

namespace vx::tui {
namespace {

constexpr std::string_view kReminder =
    "Ultra mode: your last answer ended without an `ULTRA:` line, and the cycle cannot go on "
    "without one. Add nothing else; end this turn, after the follow-ups, with exactly one of:\n"
    "ULTRA: done — the task is done and reviewed\n"
    "ULTRA: goal, then `GOAL:` and `CHECK:` lines — a goal is to be planned\n"
    "ULTRA: wait — you are waiting for the person's answer";

void note(UltraStepResult& r, std::string_view text, StyleSlot slot) {
  r.notices.emplace_back(std::string(core::translate(text)), slot);
}

void phase_one(UltraCycle& c, const UltraTurn& turn, UltraStepResult& r) {
  core::UltraLine line = core::read_ultra_lines(c.answer);
  c.answer.clear();
  switch (line.kind) {
    case core::UltraLine::Kind::None:
      if (c.reminded) {
        c.phase = 0;
      } else if (turn.person_waits) {
        c.phase = 0;
        c.waiting_for_person = true;
      } else {
        c.reminded = true;
        c.pending_prompt = core::wrap_ultra_tag(kReminder);
      }
      return;
    case core::UltraLine::Kind::Done:
      note(r, "◇ ultra · done", StyleSlot::added);
      c.phase = 0;
      return;
    case core::UltraLine::Kind::Wait:
      c.phase = 0;
      c.waiting_for_person = true;
      return;
    case core::UltraLine::Kind::Goal:
      if (c.small_task) {
        note(r, "◇ ultra · a small task: no goal opens from it", StyleSlot::dim);
        c.phase = 0;
        return;
      }
      r.goal = UltraGoal{line.goal, line.check, true};
      // No workflow template runs the goal here: the model plans it.
      c.pending_prompt = core::plan_prompt_for_goal(line.goal, {});
      c.phase = 3;
      return;
  }
}

}  // namespace

void keep_ultra_answer(UltraCycle& c, const UltraTurn& turn) {
  if (c.phase == 1 || c.phase == 3 || c.phase == 4) {
    c.answer.assign(turn.answer);
    return;
  }
  if (c.phase == 0 && c.on && turn.ended_well && !turn.subagent_running && !c.small_task &&
      !c.pending_prompt) {
    if (core::read_ultra_lines(turn.answer).kind == core::UltraLine::Kind::Goal) {
      c.answer.assign(turn.answer);
      c.phase = 1;
    }
  }
}

UltraStepResult ultra_step(UltraCycle& c, const UltraTurn& turn) {
  UltraStepResult r;
  if (c.pending_prompt) return r;
  if (c.phase != 1 && c.phase != 3 && c.phase != 4 && c.phase != 7) return r;
  if (!turn.ended_well && c.phase != 7) {
    if (c.phase == 4) {
      note(r, "◇ ultra · the plan stands", StyleSlot::dim);
    } else {
      note(r, "◇ ultra · the turn did not end well", StyleSlot::dim);
    }
    return r;
  }
  if (c.phase == 1) {
    phase_one(c, turn, r);
  } else if (c.phase == 4 && critique_keeps(c.answer)) {
    // A corrected plan needs the workflow reader; only "keep" is read here.
    c.answer.clear();
    note(r, "◇ ultra · the plan stands", StyleSlot::dim);
  }
  return r;
}

void ultra_turn_end(App& app, const UltraTurn& turn) {
  UltraStepResult r = ultra_step(app.ultra, turn);
  for (const auto& [text, slot] : r.notices) push_notice(app, text, slot);
}

std::optional<std::string> take_ultra_prompt(App& app) {
  std::optional<std::string> prompt = std::move(app.ultra.pending_prompt);
  app.ultra.pending_prompt.reset();
  return prompt;
}

bool critique_keeps(std::string_view answer) {
  std::string_view t = platform::trim_unicode_space(answer);
  auto mark = [](char ch) { return ch == '*' || ch == '.' || ch == '`'; };
  while (!t.empty() && mark(t.front())) t.remove_prefix(1);
  while (!t.empty() && mark(t.back())) t.remove_suffix(1);
  t = platform::trim_unicode_space(t);
  if (t.size() != 4) return false;
  std::string lower(t);
  for (char& ch : lower) ch = static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
  return lower == "keep";
}

}  // namespace vx::tui
