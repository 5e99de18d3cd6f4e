// The least goal driver the server needs: turns, a judgement per turn, the
// ceilings. Time is taken on the monotonic clock; a cancelled turn pauses the
// goal without a judgement.
#include "rpc/serve/goal_run.h"

#include <fmt/format.h>

#include <chrono>

#include "core/agent.h"
#include "core/goal.h"
#include "platform/process.h"
#include "platform/text.h"
#include "rpc/serve/goal_verdict.h"
#include "rpc/serve/params.h"

namespace vx::rpc {
namespace {

using core::session::GoalRunState;
using core::session::GoalState;
using core::session::GoalStopKind;

constexpr std::string_view kSpace = " \t\r\n\f\v";

std::string_view trim(std::string_view s) {
  const size_t a = s.find_first_not_of(kSpace);
  if (a == std::string_view::npos) return {};
  return s.substr(a, s.find_last_not_of(kSpace) - a + 1);
}

std::string_view strip_emphasis(std::string_view s) {
  constexpr std::string_view kMarks = "*_`";
  while (!s.empty() && kMarks.find(s.front()) != std::string_view::npos) s.remove_prefix(1);
  while (!s.empty() && kMarks.find(s.back()) != std::string_view::npos) s.remove_suffix(1);
  return trim(s);
}

constexpr std::string_view kGoalRules =
    "<note from=\"vexmoor\">The person set a standing goal: work until it holds. End every answer "
    "with one last line: `GOAL: done` when the goal holds, or `GOAL: blocked — REASON` when it "
    "cannot be reached.</note>";

std::string continuation_note(const GoalState& g, const std::string& last_reason) {
  return fmt::format(
      "<note from=\"vexmoor\">Goal turn {}. The goal does not hold yet{}{}. Keep working towards "
      "it: {}\nEnd with `GOAL: done` when it holds, or `GOAL: blocked — REASON`.</note>",
      g.done + 1, last_reason.empty() ? "" : ": ", last_reason, g.text);
}

// The text of the last assistant message from `start` on that has text.
std::string final_message(const std::vector<ai::Message>& history, size_t start) {
  std::string last;
  for (size_t i = start; i < history.size(); ++i) {
    if (history[i].role != ai::Role::Assistant) continue;
    std::string text = core::message_text(history[i]);
    if (!text.empty()) last = std::move(text);
  }
  return last;
}

GoalCheckRecord run_check(core::AgentSession& s, const std::string& command, bool& cancelled) {
  GoalCheckRecord r;
  r.by = GoalCheckRecord::By::Command;
  platform::SpawnSpec spec;
  spec.program = "/bin/bash";
  spec.args = {"-c", command};
  spec.env = platform::Environment::of_process();
  platform::RunOptions options;
  options.timeout = std::chrono::minutes(10);
  options.cancel = s.cancel;
  options.output_limit = 1u << 20;
  const auto start = std::chrono::steady_clock::now();
  auto ran = platform::run_process(spec, options);
  GoalCheckRecord::CommandRun run;
  run.took_ms = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now() - start)
                                          .count());
  if (!ran) {
    run.tail = ran.error().message;
    r.reason = fmt::format("`{}`: {}", command, ran.error().message);
    r.command = std::move(run);
    return r;
  }
  cancelled = ran->cancelled;
  std::string both = ran->out + ran->err;
  constexpr size_t kTail = 2000;
  if (both.size() > kTail) both.erase(0, both.size() - kTail);
  run.tail = std::move(both);
  if (ran->exited()) run.exit = ran->code();
  if (run.exit == 0) {
    r.verdict = GoalCheckRecord::Verdict::Met;
    r.reason = fmt::format("`{}` exited 0", command);
  } else {
    r.reason = ran->timed_out ? fmt::format("`{}`: timed out", command)
               : run.exit     ? fmt::format("`{}`: exited with code {}", command, *run.exit)
                              : fmt::format("`{}`: ended without an exit code", command);
  }
  r.command = std::move(run);
  return r;
}

// Turn counts and time decide whether a goal that does not hold yet goes on.
void apply_ceilings(GoalState& g) {
  if (g.turns != 0 && g.done >= g.turns) {
    g.state = GoalRunState::Stopped;
    g.stop = GoalStopKind::Turns;
  } else if (g.minutes != 0 && g.ran_ms >= uint64_t{g.minutes} * 60000) {
    g.state = GoalRunState::Stopped;
    g.stop = GoalStopKind::Minutes;
  }
}

constexpr std::string_view kStateWords[] = {"running", "paused", "met", "stopped"};
constexpr std::string_view kStopWords[] = {
    "asked", "interrupted", "blocked", "stalled", "talking", "exhausted", "looping",
    "error", "judge",       "turns",   "minutes", "dollars", "resumed"};

RpcError invalid(std::string text) {
  return RpcError{kInvalidParams, std::move(text)};
}

std::string goal_result(const std::optional<core::session::GoalState>& goal) {
  if (!goal) return R"({"state":"none"})";
  json::JsonWriter w;
  json::jsonw_begin_object(w);
  write_goal_event_fields(*goal, w);
  json::jsonw_key(w, "text");
  json::jsonw_string_lossy(w, goal->text);
  json::jsonw_end_object(w);
  return std::move(w.buf);
}

struct GoalParams {
  std::optional<std::string> text, check;
  std::optional<uint32_t> turns, slice, minutes;
  std::optional<bool> clear, resume;
};

std::expected<GoalParams, RpcError> read_goal_params(std::string_view params) {
  GoalParams p;
  std::optional<RpcError> wrong;
  const bool read = each_member(params, [&](std::string_view k, std::string_view v) {
    const auto text = [&](std::optional<std::string>& into, std::string_view message) {
      into = string_value(v);
      if (!into) wrong = invalid(std::string(message));
    };
    const auto count = [&](std::optional<uint32_t>& into, std::string_view message) {
      into = count_value(v);
      if (!into) wrong = invalid(std::string(message));
    };
    const auto flag = [&](std::optional<bool>& into, std::string_view message) {
      into = bool_value(v);
      if (!into) wrong = invalid(std::string(message));
    };
    if (k == "text") text(p.text, "`text` is a string");
    if (k == "check") text(p.check, "`check` is a string");
    if (k == "turns") count(p.turns, "`turns` is a count");
    if (k == "slice") count(p.slice, "`slice` is a count");
    if (k == "minutes") count(p.minutes, "`minutes` is a count");
    if (k == "clear") flag(p.clear, "`clear` is true or false");
    if (k == "resume") flag(p.resume, "`resume` is true or false");
    return !wrong;  // the first member of a wrong type decides
  });
  if (wrong) return std::unexpected(*wrong);
  if (!read) return std::unexpected(invalid("broken parameters"));
  return p;
}

}  // namespace

GoalMarker read_goal_marker(std::string_view message) {
  GoalMarker m;
  std::string_view last;
  while (!message.empty()) {
    const size_t lf = message.rfind('\n');
    std::string_view line = lf == std::string_view::npos ? message : message.substr(lf + 1);
    message = lf == std::string_view::npos ? std::string_view() : message.substr(0, lf);
    if (!trim(line).empty()) {
      last = line;
      break;
    }
  }
  last = strip_emphasis(trim(last));
  if (!last.starts_with("GOAL:")) return m;
  std::string_view rest = trim(last.substr(5));
  if (platform::eq_ignore_ascii_case(rest, "done") ||
      platform::eq_ignore_ascii_case(rest, "done.")) {
    m.done = true;
  } else if (rest.size() >= 7 && platform::eq_ignore_ascii_case(rest.substr(0, 7), "blocked")) {
    rest.remove_prefix(7);
    // Blanks, punctuation and dashes (en and em) before the reason.
    while (!rest.empty()) {
      if (kSpace.find(rest.front()) != std::string_view::npos || rest.front() == ',' ||
          rest.front() == '-' || rest.front() == ':') {
        rest.remove_prefix(1);
      } else if (rest.starts_with("\xE2\x80\x93") || rest.starts_with("\xE2\x80\x94")) {
        rest.remove_prefix(3);
      } else {
        break;
      }
    }
    rest = trim(rest);
    m.blocked = rest.empty() ? std::string("no reason given") : std::string(rest);
  }
  return m;
}

void run_goal_slice(core::AgentSession& s, ai::ModelBackend& backend, GoalState& goal,
                    uint32_t max_turns, const GoalHooks& hooks) {
  std::string last_reason;
  for (uint32_t n = 0; n < max_turns && goal.state == GoalRunState::Running; ++n) {
    std::string message;
    if (goal.done == 0) {
      message = goal.text;
      s.pending_notes.emplace_back(kGoalRules);
    } else {
      message = continuation_note(goal, last_reason);
    }
    const size_t start = s.history.size();
    const auto began = std::chrono::steady_clock::now();
    core::TurnOutcome outcome =
        core::run_agent_turn(s, backend, std::move(message), {}, hooks.sink);
    std::optional<GoalCheckRecord> check;
    bool cancelled = s.cancelled();
    if (outcome && !cancelled) {
      const GoalMarker marker = read_goal_marker(final_message(s.history, start));
      if (marker.blocked) {
        check.emplace();
        check->verdict = GoalCheckRecord::Verdict::Impossible;
        check->reason = *marker.blocked;
      } else if (goal.check) {
        check = run_check(s, *goal.check, cancelled);
      } else {
        check.emplace();
        check->by = GoalCheckRecord::By::Judge;
        check->judge_model = s.model;
        check->verdict =
            marker.done ? GoalCheckRecord::Verdict::Met : GoalCheckRecord::Verdict::NotYet;
        check->reason = marker.done ? "the working model says the goal holds"
                                    : "the working model did not say the goal holds";
      }
      if (cancelled) check.reset();
    }
    goal.done += 1;
    goal.ran_ms += static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                             std::chrono::steady_clock::now() - began)
                                             .count());
    if (check) {
      check->turn = goal.done;
      if (hooks.on_judged) hooks.on_judged(*check);
      last_reason = check->reason;
    }
    if (cancelled || s.cancelled()) {
      goal.state = GoalRunState::Paused;
      goal.stop = GoalStopKind::Interrupted;
      return;
    }
    if (!outcome) {
      goal.state = GoalRunState::Stopped;
      goal.stop = GoalStopKind::Error;
      goal.reason = core::fmt_turn_failure(outcome.error());
      return;
    }
    switch (check->verdict) {
      case GoalCheckRecord::Verdict::Met:
        goal.state = GoalRunState::Met;
        break;
      case GoalCheckRecord::Verdict::Impossible:
        goal.state = GoalRunState::Stopped;
        goal.stop = GoalStopKind::Blocked;
        goal.reason = check->reason;
        break;
      case GoalCheckRecord::Verdict::NotYet:
        apply_ceilings(goal);
        break;
    }
  }
}

void write_goal_event_fields(const GoalState& g, json::JsonWriter& w) {
  json::jsonw_key(w, "state");
  json::jsonw_string(w, kStateWords[static_cast<size_t>(g.state)]);
  json::jsonw_key(w, "turn");
  json::jsonw_u64(w, g.done);
  json::jsonw_key(w, "ran_ms");
  json::jsonw_u64(w, g.ran_ms);
  if (g.state == GoalRunState::Paused || g.state == GoalRunState::Stopped) {
    json::jsonw_key(w, "why");
    json::jsonw_string(w, kStopWords[static_cast<size_t>(g.stop)]);
    json::jsonw_key(w, "reason");
    json::jsonw_string_lossy(w, core::describe_goal_stop(g));
  }
}

void write_goal_set_fields(const GoalState& g, json::JsonWriter& w) {
  json::jsonw_key(w, "state");
  json::jsonw_string(w, "set");
  json::jsonw_key(w, "text");
  json::jsonw_string_lossy(w, g.text);
  if (g.check) {
    json::jsonw_key(w, "check");
    json::jsonw_string_lossy(w, *g.check);
  }
  json::jsonw_key(w, "turns");
  json::jsonw_u64(w, g.turns);
  json::jsonw_key(w, "minutes");
  json::jsonw_u64(w, g.minutes);
  json::jsonw_key(w, "dollars");
  json::jsonw_string(w, "unpriced");
}

std::expected<std::string, RpcError> session_goal(std::string_view params, MethodCall& call) {
  RpcRun& run = call.run;
  auto p = read_goal_params(params);
  if (!p) return std::unexpected(p.error());
  if (p->clear.value_or(false)) {
    run.goal.reset();
    return goal_result(run.goal);
  }
  if (p->text) {
    core::GoalCeilings ceilings;
    ceilings.turns = p->turns.value_or(0);
    ceilings.minutes = p->minutes.value_or(0);
    auto spec = core::validate_goal(*p->text, p->check, ceilings);
    if (!spec) return std::unexpected(invalid(spec.error()));
    run.goal = core::new_goal_state(*spec);
  } else if (p->resume.value_or(false)) {
    if (!run.goal) return std::unexpected(RpcError{kServerRefused, "there is no goal to resume"});
    core::session::GoalState resumed = *run.goal;
    if (p->turns) resumed.turns = *p->turns;
    if (p->minutes) resumed.minutes = *p->minutes;
    if (p->check) resumed.check = *p->check;
    auto ok = core::resume_goal(resumed);
    if (!ok) return std::unexpected(RpcError{kServerRefused, ok.error()});
    run.goal = std::move(resumed);
  } else {
    return goal_result(run.goal);
  }

  if (!run.backend) return std::unexpected(RpcError{kServerRefused, run.no_backend});
  core::session::GoalState& goal = *run.goal;
  call.notifier.goal([&](json::JsonWriter& w) { write_goal_set_fields(goal, w); });
  GoalHooks hooks;
  hooks.sink = call.sink();
  hooks.on_judged = [&](const GoalCheckRecord& check) {
    call.notifier.goal([&](json::JsonWriter& w) { write_goal_verdict_fields(check, w); });
  };
  const uint32_t slice = p->slice && *p->slice != 0 ? *p->slice : 1;
  run_goal_slice(*run.session, *run.backend, goal, slice, hooks);
  if (call.notifier.failed()) return std::unexpected(RpcError{kServerRefused, {}});
  for (const std::string& note : run.session->notices) call.notifier.note(note);
  run.session->notices.clear();
  return goal_result(run.goal);
}

}  // namespace vx::rpc
