// The goal turn driver. Time is taken on the monotonic clock; a cancelled
// turn pauses the goal without a judgement.
#include "core/goal_run.h"

#include <fmt/format.h>

#include <chrono>

#include "core/account.h"
#include "core/turn/agent.h"
#include "core/extra.h"
#include "core/turn/limit_rerun.h"
#include "platform/process.h"
#include "platform/strings.h"
#include "platform/text.h"
#include "platform/unicode_space.h"

namespace vx::core {
namespace {

using session::GoalRunState;
using session::GoalState;
using session::GoalStopKind;

std::string_view strip_emphasis(std::string_view s) {
  constexpr std::string_view kMarks = "*_`";
  while (!s.empty() && kMarks.find(s.front()) != std::string_view::npos) s.remove_prefix(1);
  while (!s.empty() && kMarks.find(s.back()) != std::string_view::npos) s.remove_suffix(1);
  return platform::trim_spaces(s);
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
    std::string text = message_text(history[i]);
    if (!text.empty()) last = std::move(text);
  }
  return last;
}

uint64_t ms_since(std::chrono::steady_clock::time_point start) {
  const auto d = std::chrono::steady_clock::now() - start;
  return d.count() > 0 ? static_cast<uint64_t>(
                             std::chrono::duration_cast<std::chrono::milliseconds>(d).count())
                       : 0;
}

GoalCheckRecord run_check(AgentSession& s, const std::string& command, bool& cancelled) {
  GoalCheckRecord r;
  r.by = GoalCheckRecord::By::Command;
  platform::SpawnSpec spec;
  spec.program = "/bin/bash";
  spec.args = {"-c", command};
  spec.env = platform::Environment::of_process();
  platform::RunOptions options;
  options.timeout = std::chrono::minutes(10);
  options.cancel = s.services.cancel;
  options.output_limit = 1u << 20;
  const auto start = std::chrono::steady_clock::now();
  auto ran = platform::run_process(spec, options);
  GoalCheckRecord::CommandRun run;
  run.took_ms = ms_since(start);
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

GoalCheckRecord judge_turn(AgentSession& s, const GoalState& goal, size_t start, bool& cancelled) {
  const GoalMarker marker = read_goal_marker(final_message(s.conversation.history, start));
  if (marker.blocked) {
    GoalCheckRecord check;
    check.verdict = GoalCheckRecord::Verdict::Impossible;
    check.reason = *marker.blocked;
    return check;
  }
  if (goal.check) return run_check(s, *goal.check, cancelled);
  GoalCheckRecord check;
  check.by = GoalCheckRecord::By::Judge;
  check.judge_model = s.choice.model;
  check.verdict = marker.done ? GoalCheckRecord::Verdict::Met : GoalCheckRecord::Verdict::NotYet;
  check.reason = marker.done ? "the working model says the goal holds"
                             : "the working model did not say the goal holds";
  return check;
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

bool may_fold_after(const TurnFailure& f) {
  return f.kind != TurnFailure::Kind::TurnLimit && f.kind != TurnFailure::Kind::Forbidden &&
         is_context_overflow_error(fmt_turn_failure(f));
}

}  // namespace

GoalMarker read_goal_marker(std::string_view message) {
  GoalMarker m;
  std::string_view last;
  while (!message.empty()) {
    const size_t lf = message.rfind('\n');
    std::string_view line = lf == std::string_view::npos ? message : message.substr(lf + 1);
    message = lf == std::string_view::npos ? std::string_view() : message.substr(0, lf);
    if (!platform::trim_spaces(line).empty()) {
      last = line;
      break;
    }
  }
  last = strip_emphasis(platform::trim_spaces(last));
  if (!last.starts_with("GOAL:")) return m;
  std::string_view rest = platform::trim_spaces(last.substr(5));
  if (platform::eq_ignore_ascii_case(rest, "done") ||
      platform::eq_ignore_ascii_case(rest, "done.")) {
    m.done = true;
  } else if (rest.size() >= 7 && platform::eq_ignore_ascii_case(rest.substr(0, 7), "blocked")) {
    rest.remove_prefix(7);
    // Blanks, punctuation and dashes (en and em) before the reason.
    while (!rest.empty()) {
      if (platform::is_space(rest.front()) || rest.front() == ',' || rest.front() == '-' ||
          rest.front() == ':') {
        rest.remove_prefix(1);
      } else if (rest.starts_with("\xE2\x80\x93") || rest.starts_with("\xE2\x80\x94")) {
        rest.remove_prefix(3);
      } else {
        break;
      }
    }
    rest = platform::trim_spaces(rest);
    m.blocked = rest.empty() ? std::string("no reason given") : std::string(rest);
  }
  return m;
}

void run_goal_turns(AgentSession& s, ai::ModelBackend& backend, GoalState& goal, GoalPrompt prompt,
                    uint32_t max_turns, const GoalTurnHooks& hooks) {
  std::string last_reason;
  const std::string_view asked = platform::trim_unicode_space_lenient(prompt.text);
  for (uint32_t n = 0; n < max_turns && goal.state == GoalRunState::Running; ++n) {
    std::string message;
    std::vector<ai::ContentItem> attachments;
    if (n == 0) attachments = std::move(prompt.attachments);
    if (goal.done == 0) {
      message = asked.empty() ? goal.text : fmt::format("{}\n\n{}", goal.text, asked);
      s.conversation.pending_notes.emplace_back(kGoalRules);
    } else {
      message = continuation_note(goal, last_reason);
      // What the person wrote when resuming is not dropped.
      if (n == 0 && !asked.empty()) message = fmt::format("{}\n\n{}", message, asked);
    }

    const size_t start = s.conversation.history.size();
    const auto began = std::chrono::steady_clock::now();
    LimitedTurn limits{hooks.on_usage_limit};
    TurnOutcome outcome = run_turn_past_limits(s, backend, std::move(message),
                                               std::move(attachments), hooks.sink, limits);
    std::optional<GoalCheckRecord> check;
    std::optional<TurnFailure> failure;
    bool cancelled = false;
    bool rescued = false;
    for (;;) {
      if (s.cancelled()) {
        cancelled = true;
        break;
      }
      if (!outcome) {
        // One fold may rescue a turn whose window overflowed; a second
        // overflow in the same goal turn is a failure.
        if (!rescued && hooks.on_compact && may_fold_after(outcome.error())) {
          rescued = true;
          if (hooks.on_compact(s, -1)) {
            outcome = run_turn_past_limits(s, backend, std::string(), {}, hooks.sink, limits);
            continue;
          }
        }
        failure = outcome.error();
        break;
      }
      if (s.request.compaction_due && hooks.on_compact) {
        s.request.compaction_due = false;
        (void)hooks.on_compact(s, static_cast<int64_t>(s.request.compaction_percent));
        outcome = run_turn_past_limits(s, backend, std::string(), {}, hooks.sink, limits);
        continue;
      }
      check = judge_turn(s, goal, start, cancelled);
      if (cancelled || s.cancelled()) {
        cancelled = true;
        check.reset();
      }
      break;
    }

    goal.done += 1;
    goal.ran_ms += ms_since(began);
    if (check) {
      check->turn = goal.done;
      last_reason = check->reason;
      if (hooks.on_judged) hooks.on_judged(*check, goal);
    }
    if (cancelled) {
      goal.state = GoalRunState::Paused;
      goal.stop = GoalStopKind::Interrupted;
      goal.reason.clear();
      return;
    }
    if (failure) {
      // A failed turn pauses the goal: once the cause is mended it resumes.
      goal.state = GoalRunState::Paused;
      goal.stop = GoalStopKind::Error;
      goal.reason = fmt_turn_failure(*failure);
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

}  // namespace vx::core
