// Goal validation and the resume rule.
#include "core/goal/goal.h"

#include <fmt/format.h>

#include <cctype>

#include "core/accounts/account.h"
#include "core/lang/lang.h"
#include "core/providers/extra.h"
#include "platform/text/unicode_space.h"

namespace vx::core {

namespace {

std::string_view trim(std::string_view s) {
  return platform::trim_unicode_space_lenient(s);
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

uint32_t goal_pull_request(std::string_view text, uint32_t branch_pr) {
  if (branch_pr == 0) return 0;
  const std::string wanted = "#" + std::to_string(branch_pr);
  for (size_t at = text.find(wanted); at != std::string_view::npos;
       at = text.find(wanted, at + 1)) {
    // "#12" names 12, not 123 nor a part of "x#12".
    const size_t end = at + wanted.size();
    const bool digit_after = end < text.size() && text[end] >= '0' && text[end] <= '9';
    const bool word_before =
        at > 0 && (std::isalnum(static_cast<unsigned char>(text[at - 1])) || text[at - 1] == '#');
    if (!digit_after && !word_before) return branch_pr;
  }
  return 0;
}

session::GoalState new_goal_state(const GoalSpec& spec) {
  session::GoalState g;
  g.text = spec.text;
  g.check = spec.check;
  g.check_by_model = spec.check && spec.check_by_model;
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
      // The interface pauses a goal for the person in other ways too, and
      // keeps the words of why.
      if (!goal.reason.empty()) return goal.reason;
      return std::string(translate("paused by /goal pause"));
    case K::Interrupted:
      return std::string(translate("the turn was interrupted"));
    case K::Blocked:
      return fmt::format(fmt::runtime(translate("blocked: {}")), goal.reason);
    case K::Stalled:
      return fmt::format(
          fmt::runtime(
              translate("stalled: the check failed the same way {} times with nothing edited")),
          "3");
    case K::Talking:
      return fmt::format(fmt::runtime(translate(
                             "only talking: {} answers in a row with no call and no `GOAL:` line")),
                         "2");
    case K::Exhausted:
      return std::string(translate("out of approaches"));
    case K::Looping:
      return fmt::format(
          fmt::runtime(translate(
              "looping: {} hypotheses already rejected were tried again with no progress")),
          "3");
    case K::Error: {
      const std::optional<std::string> readable = format_provider_error(goal.reason);
      return fmt::format(fmt::runtime(translate("the turn failed: {}")),
                         readable ? std::string_view(*readable) : std::string_view(goal.reason));
    }
    case K::Judge:
      return fmt::format(fmt::runtime(translate("the judge does not answer: {}")), goal.reason);
    case K::Turns:
      return std::string(translate("its turns are spent"));
    case K::Minutes:
      return std::string(translate("its time is spent"));
    case K::Dollars:
      return std::string(translate("its money is spent"));
    case K::Resumed:
      return std::string(translate("paused on resume"));
  }
  return std::string(translate("stopped"));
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

namespace {

std::string turn_count(uint64_t n) {
  return fmt::format("{} {}", n, count_noun(interface_is_russian(), n, "turn", "turns"));
}

// Seconds with one decimal.
std::string seconds(uint64_t ms) {
  return fmt::format("{}.{}", ms / 1000, ms % 1000 / 100);
}

void write_goal_fields(const session::GoalState& g, json::JsonWriter& w) {
  json::jsonw_string_lossy(json::jsonw_key(w, "text"), g.text);
  if (g.check) json::jsonw_string_lossy(json::jsonw_key(w, "check"), *g.check);
  json::jsonw_u64(json::jsonw_key(w, "turns"), g.turns);
  json::jsonw_u64(json::jsonw_key(w, "minutes"), g.minutes);
  // The money ceiling has no price to measure against in these runs.
  json::jsonw_string(json::jsonw_key(w, "dollars"), "unpriced");
}

}  // namespace

std::string_view first_line(std::string_view text) {
  const size_t lf = text.find('\n');
  if (lf == std::string_view::npos) return text;
  text = text.substr(0, lf);
  if (text.ends_with('\r')) text.remove_suffix(1);
  return text;
}

std::string format_minutes(uint64_t minutes) {
  const std::string_view min = translate("min");
  const std::string_view h = translate("h");
  if (minutes < 60) return fmt::format("{} {}", minutes, min);
  if (minutes % 60 == 0) return fmt::format("{} {}", minutes / 60, h);
  return fmt::format("{} {} {} {}", minutes / 60, h, minutes % 60, min);
}

std::string format_goal_ceilings(const session::GoalState& goal) {
  std::string out;
  const auto part = [&](const std::string& p) {
    if (!out.empty()) out += " · ";
    out += p;
  };
  if (goal.turns != 0) part(turn_count(goal.turns));
  if (goal.minutes != 0) part(format_minutes(goal.minutes));
  if (goal.cents != 0)
    part(goal.cents % 100 == 0 ? fmt::format("${}", goal.cents / 100)
                               : fmt::format("${}.{:02}", goal.cents / 100, goal.cents % 100));
  if (out.empty()) return std::string(translate("no ceiling"));
  return out;
}

std::string format_goal_timing(uint64_t took_ms, uint64_t queued_ms) {
  std::string out = fmt::format(fmt::runtime(translate(" · {}s")), seconds(took_ms));
  if (queued_ms != 0)
    out += fmt::format(fmt::runtime(translate(" (+{}s in line)")), seconds(queued_ms));
  return out;
}

std::string format_goal_status_line(const session::GoalRound& round) {
  using V = session::GoalVerdict;
  const std::string_view word = round.verdict == V::Met      ? translate("met")
                                : round.verdict == V::NotYet ? translate("not yet")
                                                             : translate("blocked");
  std::string line = fmt::format(fmt::runtime(translate("goal · turn {} · {}")), round.turn, word);
  if (!round.reason.empty()) line += fmt::format(" — {}", round.reason);
  if (round.check) line += format_goal_timing(round.check->took_ms, round.check->queued_ms);
  return line;
}

std::string format_goal_end_line(const session::GoalState& goal, bool brief_failure) {
  std::string body =
      fmt::format("{} · {}", turn_count(goal.done), format_minutes(goal.ran_ms / 60000));
  if (goal.queued_ms > 60000)
    body += fmt::format(fmt::runtime(translate(" · {} in line")),
                        format_minutes(goal.queued_ms / 60000));
  using S = session::GoalRunState;
  const auto why = [&] {
    if (brief_failure && goal.stop == session::GoalStopKind::Error)
      return std::string(translate("the turn failed"));
    return describe_goal_stop(goal);
  };
  switch (goal.state) {
    case S::Running:
      return fmt::format(fmt::runtime(translate("goal running · {}")), body);
    case S::Met:
      return fmt::format(fmt::runtime(translate("goal met · {}")), body);
    case S::Paused:
      return fmt::format(fmt::runtime(translate("goal paused — {} · {}")), why(), body);
    case S::Stopped:
      break;
  }
  return fmt::format(fmt::runtime(translate("goal stopped — {} · {}")), why(), body);
}

std::string format_goal_note_line(const session::GoalTurnEntry& e) {
  KeepEnglish english;
  const auto or_dash = [](const std::string& s) {
    return s.empty() ? std::string_view("—") : std::string_view(s);
  };
  std::string line = fmt::format("#{}{} {} → {} · {}", e.turn, e.repeat ? " ↻ (repeat)" : "",
                                 or_dash(e.h), or_dash(e.r), or_dash(e.o));
  if (e.queued != 0) line += format_goal_timing(e.took, e.queued);
  return line;
}

void write_goal_event(const session::GoalState& g, json::JsonWriter& w) {
  json::jsonw_string(json::jsonw_key(w, "state"), goal_state_word(g.state));
  json::jsonw_u64(json::jsonw_key(w, "turn"), g.done);
  json::jsonw_u64(json::jsonw_key(w, "ran_ms"), g.ran_ms);
  if (g.queued_ms != 0) json::jsonw_u64(json::jsonw_key(w, "queued_ms"), g.queued_ms);
  if (g.state == session::GoalRunState::Paused || g.state == session::GoalRunState::Stopped) {
    json::jsonw_string(json::jsonw_key(w, "why"), goal_stop_word(g.stop));
    KeepEnglish english;
    json::jsonw_string_lossy(json::jsonw_key(w, "reason"), describe_goal_stop(g));
  }
}

void write_goal_set_event(const session::GoalState& g, json::JsonWriter& w) {
  json::jsonw_string(json::jsonw_key(w, "state"), "set");
  write_goal_fields(g, w);
}

void write_goal_resumed_event(const session::GoalState& g, json::JsonWriter& w) {
  json::jsonw_string(json::jsonw_key(w, "state"), "resumed");
  write_goal_fields(g, w);
}

}  // namespace vx::core
