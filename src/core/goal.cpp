// Goal validation and the resume rule.
#include "core/goal.h"

#include <fmt/format.h>

#include "core/account.h"

namespace vx::core {

namespace {

std::string_view trim(std::string_view s) {
  return trim_unicode_space(s);
}

bool turns_spent(const session::GoalState& g) {
  return g.turns != 0 && g.done >= g.turns;
}

bool time_spent(const session::GoalState& g) {
  return g.minutes != 0 && g.ran_ms >= uint64_t{g.minutes} * 60000;
}

}  // namespace

std::expected<GoalSpec, std::string> validate_goal(std::string_view text,
                                                   std::optional<std::string_view> check,
                                                   GoalCeilings ceilings) {
  text = trim(text);
  if (text.empty())
    return std::unexpected(
        std::string("a goal needs its condition: `/goal all tests in crates/auth pass`"));
  if (text.size() > kGoalTextLimit)
    return std::unexpected(
        fmt::format("a goal is a condition, not a spec: at most {} KiB", kGoalTextLimit / 1024));
  GoalSpec spec;
  spec.text = std::string(text);
  if (check && !trim(*check).empty()) spec.check = std::string(trim(*check));
  spec.ceilings = ceilings;
  return spec;
}

session::GoalState new_goal_state(const GoalSpec& spec) {
  session::GoalState g;
  g.text = spec.text;
  g.check = spec.check;
  g.turns = spec.ceilings.turns;
  g.minutes = spec.ceilings.minutes;
  g.cents = spec.ceilings.cents;
  g.pr = spec.pr;
  g.state = session::GoalRunState::Running;
  return g;
}

std::string describe_goal_stop(const session::GoalState& goal) {
  using K = session::GoalStopKind;
  switch (goal.stop) {
    case K::Asked:
      return "paused by the person";
    case K::Interrupted:
      return "interrupted";
    case K::Blocked:
      return fmt::format("blocked: {}", goal.reason);
    case K::Stalled:
      return "it made no progress";
    case K::Talking:
      return "the model only talked";
    case K::Exhausted:
      return "the provider kept failing";
    case K::Looping:
      return "it kept coming back to rejected ideas";
    case K::Error:
      return fmt::format("error: {}", goal.reason);
    case K::Judge:
      return fmt::format("the judge failed: {}", goal.reason);
    case K::Turns:
      return "its turns are spent";
    case K::Minutes:
      return "its time is spent";
    case K::Dollars:
      return "its money is spent";
    case K::Resumed:
      return "resumed";
  }
  return "stopped";
}

std::expected<void, std::string> resume_goal(session::GoalState& goal) {
  using S = session::GoalRunState;
  using K = session::GoalStopKind;
  switch (goal.state) {
    case S::Met:
      return std::unexpected(std::string("the goal is met already"));
    case S::Stopped:
      if (turns_spent(goal) || time_spent(goal)) {
        // The wording names the ceiling that is spent, whatever the recorded stop says.
        session::GoalState spent = goal;
        spent.stop = turns_spent(goal) ? K::Turns : K::Minutes;
        return std::unexpected(
            fmt::format("the goal stopped: {} — raise the limit first", describe_goal_stop(spent)));
      }
      break;
    case S::Paused:
      if (goal.stop == K::Blocked || goal.stop == K::Stalled || goal.stop == K::Talking ||
          goal.stop == K::Exhausted || goal.stop == K::Looping) {
        goal.trail.press = 0;
        goal.trail.idle = 0;
        goal.trail.repeats = 0;
        goal.trail.blocked.clear();
      }
      break;
    case S::Running:
      return {};
  }
  goal.state = S::Running;
  goal.stop = K::Resumed;
  goal.reason.clear();
  return {};
}

}  // namespace vx::core
