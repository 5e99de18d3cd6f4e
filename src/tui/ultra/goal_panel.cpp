// The goal's lines on the screen: the header, the rows of a judged round, the
// end line, the status label and the notice of a goal brought back.
#include "tui/ultra/goal_panel.h"

#include <fmt/format.h>

#include <utility>

#include "core/goal/note.h"
#include "core/lang/lang.h"
#include "platform/text/strings.h"
#include "platform/text/text.h"
#include "tui/transcript/rows.h"

namespace vx::tui {

using core::session::GoalRunState;
using core::session::GoalState;
using core::session::GoalStopKind;

namespace {

std::string goal_panel_safe(std::string_view text) {
  std::string out;
  platform::push_terminal_safe(text, out);
  return out;
}

std::string seconds_text(std::uint32_t ms) {
  return fmt::format(fmt::runtime(core::interface_is_russian() ? "{:.1f}с" : "{:.1f}s"),
                     ms / 1000.0);
}

}  // namespace

std::string goal_header_text(const GoalState& goal, std::optional<std::uint32_t> revised_at) {
  const bool ru = core::interface_is_russian();
  std::string text = ru ? "◎ цель · " : "◎ goal · ";
  if (revised_at)
    text += fmt::format(fmt::runtime(ru ? "исправлена на ходу {} · " : "revised at turn {} · "),
                        *revised_at);
  text += core::format_goal_ceilings(goal);
  if (goal.check) text += (ru ? " · проверка: " : " · check: ") + *goal.check;
  return text;
}

void push_goal_round_lines(App& app, const core::session::GoalRound& round, const GoalState& goal) {
  const bool ru = core::interface_is_russian();
  if (round.check) {
    const core::session::GoalCheckOutcome& check = *round.check;
    const std::string command = goal.check ? goal_panel_safe(*goal.check) : std::string();
    if (check.exit && *check.exit == 0 && !check.refused) {
      push_notice(app,
                  fmt::format(fmt::runtime(ru ? "√ проверка · {} · {}" : "√ check · {} · {}"),
                              seconds_text(check.took_ms), command),
                  StyleSlot::added);
    } else {
      std::string text =
          fmt::format(fmt::runtime(ru ? "× проверка · {} · {} · {}" : "× check · {} · {} · {}"),
                      core::describe_check_exit(check), seconds_text(check.took_ms), command);
      std::string_view rest = core::take_text_tail(check.tail, 3, 600);
      while (!rest.empty()) {
        std::string_view line = platform::take_line(rest);
        if (line.ends_with('\r')) line.remove_suffix(1);
        text += "\n  " + goal_panel_safe(line);
      }
      push_notice(app, text, StyleSlot::dim);
    }
  }
  // What settled the round: a blocked goal says why, and a judge's verdict
  // names the judge, so that a "met" is never mistaken for the check's.
  if (round.verdict == core::session::GoalVerdict::Impossible) {
    push_notice(app,
                fmt::format(fmt::runtime(ru ? "◎ цель заблокирована — {}" : "◎ goal blocked — {}"),
                            goal_panel_safe(round.reason)),
                StyleSlot::dim);
  } else if (round.by == core::session::GoalDecider::Judge &&
             !(round.judge_failed && round.judge_model.empty())) {
    const bool met = round.verdict == core::session::GoalVerdict::Met;
    const std::string label = round.judge_model.empty()
                                  ? std::string()
                                  : " · [" + goal_panel_safe(round.judge_model) + "]";
    push_notice(app,
                fmt::format(fmt::runtime(ru ? "◎ судья · {}{} · {}" : "◎ judge · {}{} · {}"),
                            met ? (ru ? "достигнута" : "met") : (ru ? "ещё нет" : "not yet"), label,
                            goal_panel_safe(round.reason)),
                met ? StyleSlot::added : StyleSlot::dim);
  }
}

void push_goal_end_notice(App& app, const GoalState& goal) {
  const std::string end = core::format_goal_end_line(goal);
  if (app.settings.session.goal_bell.value_or(true)) ask_attention(app, "goal ended", false);
  switch (goal.state) {
    case GoalRunState::Met:
      push_notice(app, "◎ " + end, StyleSlot::added);
      return;
    case GoalRunState::Stopped:
      push_notice(app, "◎ " + end + " · /goal limit …", StyleSlot::error);
      return;
    default:
      push_notice(app, "◎ " + end + " · /goal resume", StyleSlot::dim);
  }
}

std::string goal_label(const std::optional<GoalState>& goal) {
  if (!goal) return {};
  const bool ru = core::interface_is_russian();
  switch (goal->state) {
    case GoalRunState::Running: {
      std::string label = fmt::format("{}{}", ru ? "цель " : "goal ", goal->done);
      if (goal->turns != 0) label += fmt::format("/{}", goal->turns);
      return label;
    }
    case GoalRunState::Paused:
      return ru ? "цель приостановлена" : "goal paused";
    case GoalRunState::Stopped:
      return ru ? "цель остановлена" : "goal stopped";
    case GoalRunState::Met:
      return {};
  }
  return {};
}

std::optional<std::string> resume_paused_goal(App& app, std::optional<GoalState> loaded) {
  app.ultra.auto_turns.goal.reset();
  if (!loaded) return std::nullopt;
  const bool ru = core::interface_is_russian();
  const std::string headline = goal_panel_safe(core::first_line(loaded->text));
  std::string notice;
  if (loaded->state == GoalRunState::Running || loaded->state == GoalRunState::Paused) {
    loaded->state = GoalRunState::Paused;
    loaded->stop = GoalStopKind::Resumed;
    loaded->reason.clear();
    notice =
        fmt::format(fmt::runtime(ru ? "◎ цель (приостановлена при возобновлении): {} — /goal resume"
                                    : "◎ goal (paused on resume): {} — /goal resume"),
                    headline);
  } else {
    notice = fmt::format(fmt::runtime(ru ? "◎ цель ({}): {}" : "◎ goal ({}): {}"),
                         loaded->state == GoalRunState::Met ? (ru ? "достигнута" : "met")
                                                            : (ru ? "остановлена" : "stopped"),
                         headline);
  }
  // What the goal cost in the sessions before is not known here: it counts from now.
  app.ultra.auto_turns.goal_spend_from = app.session.session_spend.total;
  app.ultra.auto_turns.goal = std::move(loaded);
  return notice;
}

}  // namespace vx::tui
