// The goal driver's rules, applied in a fixed order; it does no input or
// output and cannot fail.
#include "core/goal/drive.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/goal/goal.h"
#include "core/goal/note.h"
#include "core/lang/lang.h"
#include "core/providers/extra.h"
#include "platform/text/strings.h"

namespace vx::core {
namespace {

using session::GoalMarker;
using session::GoalPushKind;
using session::GoalRound;
using session::GoalState;
using session::GoalStopKind;
using session::GoalVerdict;
using Kind = GoalDecision::Kind;

constexpr size_t kTried = 8;
constexpr size_t kSeen = 8;
constexpr size_t kLog = 500;

GoalDecision go_on() {
  return GoalDecision{};
}
GoalDecision pause(GoalStopKind k, std::string text = {}) {
  return GoalDecision{Kind::Pause, k, std::move(text)};
}

std::optional<GoalDecision> ceiling_check(const GoalState& g, const TurnFacts& f) {
  if (g.turns != 0 && g.done >= g.turns) return GoalDecision{Kind::Stop, GoalStopKind::Turns, {}};
  if (g.minutes != 0 && g.ran_ms >= uint64_t{g.minutes} * 60000)
    return GoalDecision{Kind::Stop, GoalStopKind::Minutes, {}};
  if (f.spend_known && g.cents != 0 && f.spend >= g.cents)
    return GoalDecision{Kind::Stop, GoalStopKind::Dollars, {}};
  return std::nullopt;
}

GoalDecision ceiling_or_go_on(const GoalState& g, const TurnFacts& f) {
  return ceiling_check(g, f).value_or(go_on());
}

bool check_passed(const GoalRound& r) {
  return r.check && r.check->exit == 0;
}
bool check_failed(const GoalRound& r) {
  return r.check && r.check->exit != 0;
}

bool passing_failure(std::string_view text) {
  if (is_context_overflow_error(text)) return false;
  switch (classify_provider_error(split_provider_error(text))) {
    case ProviderErrorClass::TransientStatus:
    case ProviderErrorClass::TransientType:
    case ProviderErrorClass::Silent:
    case ProviderErrorClass::Network:
      return true;
    default:
      return false;
  }
}

GoalDecision first_decision(GoalState& g, const TurnFacts& f, const GoalRound* r) {
  if (f.interrupted) return pause(GoalStopKind::Interrupted);
  if (f.error) {
    if (f.error->starts_with("the limit on turns is spent (") || passing_failure(*f.error))
      return ceiling_or_go_on(g, f);
    return pause(GoalStopKind::Error, *f.error);
  }
  if (r == nullptr || r->cancelled) return pause(GoalStopKind::Interrupted);
  // A check that was refused or could not start says nothing of the goal, and
  // the next turn would meet the same refusal at once: the goal waits for the
  // person, with that reason, instead of asking the model again and again. A
  // check killed by a signal did run: a crashing test is an ordinary failure.
  if (r->check && (r->check->refused || r->check->not_started))
    return pause(GoalStopKind::Asked, r->check->tail);
  if (r->check) g.queued_ms += r->check->queued_ms;
  if (r->verdict == GoalVerdict::Met) return GoalDecision{Kind::Met, GoalStopKind::Resumed, {}};
  if (r->verdict == GoalVerdict::Impossible) return pause(GoalStopKind::Blocked, r->reason);
  if (r->vetoed && g.vetoes < 255) ++g.vetoes;
  g.judge_fails = r->judge_failed ? static_cast<uint8_t>(std::min(255, g.judge_fails + 1)) : 0;
  if (g.judge_fails >= 3) return pause(GoalStopKind::Judge, r->judge_error);
  if (failed_window_held(*r)) return ceiling_or_go_on(g, f);
  const bool talking = r->marker == GoalMarker::None && r->calls == 0;
  g.talks = talking ? static_cast<uint8_t>(std::min(255, g.talks + 1)) : 0;
  if (g.talks >= 2) return pause(GoalStopKind::Talking);
  if (check_failed(*r)) {
    g.same_fails = r->edited || r->check->fingerprint != g.last_fail
                       ? 1
                       : static_cast<uint8_t>(std::min(255, g.same_fails + 1));
    g.last_fail = r->check->fingerprint;
    if (g.same_fails >= 3) return pause(GoalStopKind::Stalled);
  }
  return ceiling_or_go_on(g, f);
}

bool is_pause(const GoalDecision& d, GoalStopKind k) {
  return d.kind == Kind::Pause && d.stop == k;
}

GoalPushKind press_kind(uint8_t press) {
  return press == 0   ? GoalPushKind::Change
         : press == 1 ? GoalPushKind::Rethink
                      : GoalPushKind::Assume;
}

const std::string* hypothesis_of(const GoalRound& r) {
  return r.hypothesis && !r.hypothesis->empty() ? &*r.hypothesis : nullptr;
}

bool is_repeat(const GoalState& g, const GoalRound& r) {
  const std::string* h = hypothesis_of(r);
  if (h == nullptr || failed_window_held(r) || g.trail.log.empty()) return false;
  const std::string key = normalize_note_text(*h);
  const session::GoalTurnEntry& last = g.trail.log.back();
  if (key == normalize_note_text(last.h))
    return last.o != "met" && !last.o.starts_with("blocked:") && !last.moved && !last.waited;
  return std::any_of(g.trail.log.begin(), g.trail.log.end(), [&](const session::GoalTurnEntry& e) {
    return e.o != "met" && !e.waited && normalize_note_text(e.h) == key;
  });
}

void set_push(GoalState& g, std::string why) {
  g.trail.push = session::GoalPush{press_kind(g.trail.press), std::move(why)};
  g.trail.press = static_cast<uint8_t>((g.trail.press + 1) % 3);
}

GoalDecision refine(GoalState& g, const TurnFacts& f, const GoalRound& r, GoalDecision d,
                    bool& repeat, bool& moved) {
  repeat = is_repeat(g, r);
  moved = goal_made_progress(g, r);
  g.trail.push.reset();
  const bool held_pause = is_pause(d, GoalStopKind::Blocked) ||
                          is_pause(d, GoalStopKind::Stalled) || is_pause(d, GoalStopKind::Talking);
  if (held_pause)
    if (auto stop = ceiling_check(g, f)) return *stop;
  if (d.kind == Kind::Continue || held_pause) {
    if (moved) {
      g.trail.press = g.trail.idle = g.trail.repeats = 0;
    } else if (repeat) {
      g.trail.repeats = static_cast<uint8_t>(std::min(255, g.trail.repeats + 1));
      if (g.trail.repeats >= 3) return pause(GoalStopKind::Looping);
    }
  }
  if (is_pause(d, GoalStopKind::Stalled) || is_pause(d, GoalStopKind::Talking)) {
    g.same_fails = 0;
    g.talks = 0;
    std::string why;
    {
      KeepEnglish english;
      session::GoalState worded;
      worded.stop = d.stop;
      why = describe_goal_stop(worded);
    }
    set_push(g, std::move(why));
    g.trail.idle = 0;
    d = go_on();
  } else if (is_pause(d, GoalStopKind::Blocked)) {
    std::string key;
    if (const std::string* h = hypothesis_of(r))
      key = normalize_note_text(*h);
    else if (!g.trail.tried.empty())
      key = normalize_note_text(g.trail.tried.back().way);
    auto& blocked = g.trail.blocked;
    if (!key.empty() && std::find(blocked.begin(), blocked.end(), key) == blocked.end())
      blocked.push_back(key);
    if (blocked.size() >= 3) return d;
    const bool declared = r.marker == GoalMarker::Blocked && r.marker_reason != "no reason given";
    g.trail.push =
        session::GoalPush{declared ? GoalPushKind::Challenge : GoalPushKind::Judged, r.reason};
    d = go_on();
  }
  if (d.kind == Kind::Continue && !moved && !failed_window_held(r) && g.pr == 0) {
    if (++g.trail.idle >= 6) {
      set_push(g, "6 turns made no progress");
      g.trail.idle = 0;
    }
  }
  return d;
}

void keep_tried(GoalState& g, const GoalRound& r) {
  const std::string outcome = clip_with_ellipsis(check_result_line(g, r), 200);
  auto& tried = g.trail.tried;
  const std::string* h = hypothesis_of(r);
  if ((h == nullptr && !tried.empty()) ||
      (h != nullptr && !tried.empty() &&
       normalize_note_text(*h) == normalize_note_text(tried.back().way))) {
    tried.back().turns += 1;
    tried.back().end = outcome;
    return;
  }
  tried.push_back(
      session::GoalTried{h ? clip_with_ellipsis(*h, 200) : "the first approach", 1, outcome});
  if (tried.size() > kTried) tried.erase(tried.begin());
}

void keep_log(GoalState& g, const GoalRound& r, bool repeat, bool moved) {
  session::GoalTurnEntry e;
  e.h = goal_note_text(r.hypothesis.value_or(""));
  e.r = goal_note_text(r.result.value_or(""));
  e.o = goal_note_text(r.verdict == GoalVerdict::Met          ? std::string("met")
                       : r.verdict == GoalVerdict::Impossible ? fmt::format("blocked: {}", r.reason)
                                                              : check_result_line(g, r));
  e.turn = r.turn;
  if (r.check) {
    e.took = r.check->took_ms;
    e.queued = r.check->queued_ms;
  }
  e.repeat = repeat;
  e.moved = moved;
  e.waited = failed_window_held(r);
  g.trail.log.push_back(std::move(e));
  if (g.trail.log.size() > kLog)
    g.trail.log.erase(g.trail.log.begin(), g.trail.log.end() - static_cast<std::ptrdiff_t>(kLog));
}

}  // namespace

bool failed_window_held(const GoalRound& r) {
  return check_failed(r) && is_build_window_held(r.check->tail);
}

bool goal_made_progress(const GoalState& g, const GoalRound& r) {
  for (const session::ProvenItem& p : r.proven)
    if (std::none_of(g.proven.begin(), g.proven.end(),
                     [&](const session::ProvenItem& q) { return q.requirement == p.requirement; }))
      return true;
  if (check_passed(r)) return true;
  if (check_failed(r) && !failed_window_held(r) && !g.trail.seen.empty() &&
      std::find(g.trail.seen.begin(), g.trail.seen.end(), r.check->fingerprint) ==
          g.trail.seen.end())
    return true;
  return false;
}

std::string check_result_line(const GoalState& g, const GoalRound& r) {
  if (!check_failed(r)) return r.reason;
  KeepEnglish english;
  const std::string_view name = g.check ? std::string_view(*g.check) : "the check";
  std::string_view last;
  std::string_view rest = r.check->tail;
  while (!rest.empty()) {
    const std::string_view line = platform::trim_spaces(platform::take_line(rest));
    if (!line.empty()) last = line;
  }
  if (last.empty()) return fmt::format("`{}` {}", name, describe_check_exit(*r.check));
  return fmt::format("`{}` {}: {}", name, describe_check_exit(*r.check), last);
}

GoalDecision goal_drive(GoalState& g, const TurnFacts& f, const GoalRound* r) {
  g.done += 1;
  GoalDecision d = first_decision(g, f, r);
  if (r == nullptr) return d;
  if (r->cancelled || f.interrupted || f.error) {
    g.last_round = *r;
    return d;
  }
  bool repeat = false, moved = false;
  d = refine(g, f, *r, std::move(d), repeat, moved);
  if (r->verdict != GoalVerdict::Met) keep_tried(g, *r);
  if (check_failed(*r) && !failed_window_held(*r)) {
    auto& seen = g.trail.seen;
    std::erase(seen, r->check->fingerprint);
    seen.push_back(r->check->fingerprint);
    if (seen.size() > kSeen) seen.erase(seen.begin());
  }
  keep_log(g, *r, repeat, moved);
  g.proven = r->proven;
  g.last_round = *r;
  return d;
}

void apply_goal_decision(GoalState& g, const GoalDecision& d) {
  switch (d.kind) {
    case Kind::Continue:
      g.state = session::GoalRunState::Running;
      return;
    case Kind::Met:
      g.state = session::GoalRunState::Met;
      return;
    case Kind::Pause:
      g.state = session::GoalRunState::Paused;
      break;
    case Kind::Stop:
      g.state = session::GoalRunState::Stopped;
      break;
  }
  g.stop = d.stop;
  g.reason = d.text;
}

}  // namespace vx::core
