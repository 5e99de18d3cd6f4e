// The goal's ceilings from `/goal limit`.
#include "tui/commands/goal_limit.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdint>

#include "core/lang/lang.h"
#include "platform/text/unicode_space.h"

namespace vx::tui {

namespace {

using core::session::GoalRunState;
using core::session::GoalState;
using core::session::GoalStopKind;

enum class LimitKind : std::uint8_t { Turns, Minutes, Cents };

struct LimitUnit {
  LimitKind kind;
  double multiplier;
};

std::optional<LimitUnit> limit_unit(std::string_view word) {
  for (std::string_view w : {"turn", "turns", "t"})
    if (word == w) return LimitUnit{LimitKind::Turns, 1};
  for (std::string_view w : {"m", "min", "mins", "minute", "minutes", "time"})
    if (word == w) return LimitUnit{LimitKind::Minutes, 1};
  for (std::string_view w : {"h", "hr", "hrs", "hour", "hours"})
    if (word == w) return LimitUnit{LimitKind::Minutes, 60};
  for (std::string_view w : {"$", "usd", "dollar", "dollars", "money"})
    if (word == w) return LimitUnit{LimitKind::Cents, 100};
  return std::nullopt;
}

// A finite number above 0, in the usual decimal and exponent forms.
std::optional<double> positive_number(std::string_view text) {
  if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (!std::isfinite(value) || value <= 0) return std::nullopt;
  return value;
}

std::uint32_t& ceiling_of(core::GoalCeilings& c, LimitKind kind) {
  switch (kind) {
    case LimitKind::Turns:
      return c.turns;
    case LimitKind::Minutes:
      return c.minutes;
    case LimitKind::Cents:
      break;
  }
  return c.cents;
}

std::optional<core::GoalCeilings> with_value(core::GoalCeilings c, std::string_view number,
                                             std::string_view unit_word) {
  const auto unit = limit_unit(unit_word);
  const auto n = positive_number(number);
  if (!unit || !n) return std::nullopt;
  const double stored = std::round(*n * unit->multiplier);  // half away from zero
  if (!(stored >= 1 && stored <= 4294967295.0)) return std::nullopt;
  ceiling_of(c, unit->kind) = static_cast<std::uint32_t>(stored);
  return c;
}

std::optional<core::GoalCeilings> switched_off(core::GoalCeilings c, std::string_view unit_word) {
  const auto unit = limit_unit(unit_word);
  if (!unit) return std::nullopt;
  ceiling_of(c, unit->kind) = 0;
  return c;
}

core::GoalCeilings ceilings_of(const GoalState& g) {
  return {g.turns, g.minutes, g.cents};
}

// A goal its ceilings stopped may go on once none of them is reached. The
// money spent is not known here: a goal the money stopped stays stopped
// until that ceiling is raised or taken off.
bool ceiling_reached(const GoalState& g, const core::GoalCeilings& before) {
  if (g.turns != 0 && g.done >= g.turns) return true;
  if (g.minutes != 0 && g.ran_ms >= std::uint64_t{g.minutes} * 60000) return true;
  return g.stop == GoalStopKind::Dollars && g.cents != 0 && g.cents <= before.cents;
}

std::string limits_text(const GoalState& g) {
  return fmt::format(fmt::runtime(core::translate("goal limits: {}")),
                     core::format_goal_ceilings(g));
}

}  // namespace

std::optional<core::GoalCeilings> parse_goal_limit(core::GoalCeilings ceilings,
                                                   std::string_view words) {
  std::string lowered(platform::trim_unicode_space(words));
  for (char& ch : lowered)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  const std::string_view text = lowered;
  std::size_t split = 0;
  while (split < text.size() && platform::unicode_space_at(text.substr(split)) == 0) ++split;
  if (split < text.size()) {
    const std::string_view first = text.substr(0, split);
    const std::string_view rest = platform::trim_unicode_space(text.substr(split));
    for (std::size_t i = 0; i < rest.size();) {
      if (const std::size_t n = platform::unicode_space_at(rest.substr(i)); n != 0) {
        return std::nullopt;  // more than two parts
      }
      ++i;
    }
    if (first == "off") return switched_off(ceilings, rest);
    if (rest == "off") return switched_off(ceilings, first);
    return with_value(ceilings, first, rest);
  }
  if (text.starts_with('$')) {
    const auto n = positive_number(text.substr(1));
    if (!n) return std::nullopt;
    return with_value(ceilings, text.substr(1), "$");
  }
  std::size_t digits = 0;
  while (digits < text.size() &&
         ((text[digits] >= '0' && text[digits] <= '9') || text[digits] == '.'))
    ++digits;
  if (digits == text.size()) return std::nullopt;  // a number without its unit
  return with_value(ceilings, text.substr(0, digits), text.substr(digits));
}

core::GoalCeilings default_goal_ceilings(const App& app) {
  const core::Settings& s = app.settings.session;
  return {s.goal_turns.value_or(0), s.goal_minutes.value_or(0), s.goal_dollars.value_or(0)};
}

std::string apply_goal_limit(App& app, std::string_view words) {
  std::optional<GoalState>& goal = app.ultra.auto_turns.goal;
  std::optional<core::GoalCeilings>& pending = app.furniture.key_services.pending_ceilings;
  if (!goal && !pending) pending = default_goal_ceilings(app);
  const core::GoalCeilings before = goal ? ceilings_of(*goal) : *pending;
  const std::optional<core::GoalCeilings> after = parse_goal_limit(before, words);
  const std::string_view prefix = core::interface_is_russian() ? "цель: " : "goal: ";
  if (!after) {
    return std::string(prefix) +
           std::string(core::translate(
               "a limit is `40 turns`, `3h`, `90m`, `$5`, or `turns off`, `time off`, `$ off`"));
  }
  if (!goal) {
    *pending = *after;
    GoalState shown;
    shown.turns = after->turns;
    shown.minutes = after->minutes;
    shown.cents = after->cents;
    return limits_text(shown);
  }
  goal->turns = after->turns;
  goal->minutes = after->minutes;
  goal->cents = after->cents;
  std::string text = limits_text(*goal);
  if (goal->state == GoalRunState::Stopped && !ceiling_reached(*goal, before)) {
    goal->state = GoalRunState::Paused;
    goal->stop = GoalStopKind::Asked;
    goal->reason.clear();
    text += core::translate(" — `/goal resume` goes on");
  }
  return text;
}

}  // namespace vx::tui
