// The goal turn driver. Time is taken on the monotonic clock; the time spent
// waiting between attempts is not the goal's turn time.
#include "core/goal/run.h"

#include <fmt/format.h>

#include <chrono>

#include "core/goal/drive.h"
#include "core/goal/note.h"
#include "core/goal/round.h"
#include "core/providers/extra.h"
#include "core/session_facts.h"
#include "core/toolset/services.h"
#include "core/turn/agent.h"
#include "platform/text/strings.h"
#include "platform/text/unicode_space.h"
#include "platform/wait.h"

namespace vx::core {
namespace {

using session::GoalRunState;
using session::GoalState;
using Clock = std::chrono::steady_clock;

uint64_t whole_ms(Clock::duration d) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return ms > 0 ? static_cast<uint64_t>(ms) : 0;
}

bool may_fold_after(const TurnFailure& f) {
  return f.kind != TurnFailure::Kind::TurnLimit && f.kind != TurnFailure::Kind::Forbidden &&
         f.kind != TurnFailure::Kind::Unsent && is_context_overflow_error(fmt_turn_failure(f));
}

bool is_retried(const TurnFailure& f, ProviderErrorClass c) {
  if (f.kind == TurnFailure::Kind::TurnLimit || f.kind == TurnFailure::Kind::Forbidden ||
      f.kind == TurnFailure::Kind::Unsent)
    return false;
  if (is_context_overflow_error(fmt_turn_failure(f))) return false;
  return c == ProviderErrorClass::TransientStatus || c == ProviderErrorClass::TransientType ||
         c == ProviderErrorClass::Silent || c == ProviderErrorClass::Network;
}

bool offers_todo(const AgentSession& s) {
  for (const auto& [name, description] : tool_name_list(s))
    if (name == "todo") return true;
  return false;
}

// How one goal turn's attempts ended.
struct GoalTurnEnd {
  std::optional<session::GoalRound> round;
  std::optional<std::string> failure;
  bool cancelled = false;
  uint64_t waited_ms = 0;
};

GoalTurnEnd run_attempts(AgentSession& s, ai::ModelBackend& backend, const GoalState& goal,
                         const GoalRoundInput& input, std::string message,
                         std::vector<ai::ContentItem> attachments, const GoalTurnHooks& hooks) {
  GoalTurnEnd end;
  size_t start = s.conversation.history.size();
  uint32_t todo_counter = 0;
  size_t k = 0;
  LimitedTurn limits{hooks.on_usage_limit};
  for (uint32_t attempt = 0;; ++attempt) {
    if (attempt == 0) {
      if (!platform::is_blank(input.preamble))
        s.conversation.pending_notes.push_back(input.preamble);
      start = s.conversation.history.size();
      todo_counter = s.services.todo_list ? s.services.todo_list->change_count() : 0;
    }
    TurnOutcome outcome =
        attempt == 0 ? run_turn_past_limits(s, backend, std::move(message), std::move(attachments),
                                            hooks.sink, limits)
                     : run_turn_past_limits(s, backend, std::string(), {}, hooks.sink, limits);
    bool rescued = false;
    std::optional<TurnFailure> failure;
    for (;;) {
      if (!outcome) {
        if (s.cancelled()) {
          failure = outcome.error();
          break;
        }
        // One fold may rescue a turn whose window overflowed.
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
      if (s.cancelled()) {
        end.cancelled = true;
        return end;
      }
      if (s.request.compaction_due && hooks.on_compact) {
        s.request.compaction_due = false;
        (void)hooks.on_compact(s, static_cast<int64_t>(s.request.compaction_percent));
        outcome = run_turn_past_limits(s, backend, std::string(), {}, hooks.sink, limits);
        continue;
      }
      session::GoalRound round = run_goal_round(s, backend, input, start, todo_counter);
      if (round.cancelled) {
        end.cancelled = true;
        return end;
      }
      end.round = std::move(round);
      return end;
    }

    const std::string text = fmt_turn_failure(*failure);
    const ProviderErrorClass error_class = classify_provider_error(*failure);
    if (s.cancelled()) {
      end.cancelled = true;
      return end;
    }
    if (is_retried(*failure, error_class) && k < goal.waits.size()) {
      const std::chrono::seconds wait = goal.waits[k];
      const uint64_t wait_ms = std::min<uint64_t>(
          static_cast<uint64_t>(
              std::chrono::duration_cast<std::chrono::milliseconds>(wait).count()),
          UINT32_MAX);
      if (hooks.sink)
        hooks.sink(TurnEvent::retry(static_cast<uint32_t>(k + 1),
                                    static_cast<uint32_t>(goal.waits.size()), wait_ms,
                                    fmt::format("the goal waits, then goes on: {}", text)));
      ++k;
      const Clock::time_point began = Clock::now();
      const bool waited = platform::sleep_until_or_cancel(
          wait, s.services.cancel,
          s.services.clock_for_tests ? *s.services.clock_for_tests : platform::system_clock());
      end.waited_ms += whole_ms(Clock::now() - began);
      if (!waited) {
        end.cancelled = true;
        return end;
      }
      continue;
    }
    end.failure = text;
    return end;
  }
}

}  // namespace

void run_goal_turns(AgentSession& s, ai::ModelBackend& backend, GoalState& goal, GoalPrompt prompt,
                    uint32_t max_turns, const GoalTurnHooks& hooks) {
  const bool has_todo = offers_todo(s);
  const std::string asked(platform::trim_unicode_space_lenient(prompt.text));
  for (uint32_t n = 0; n < max_turns; ++n) {
    if (goal.state != GoalRunState::Running) return;
    std::string message;
    std::string preamble;
    if (goal.started) {
      message = goal_turn_note(goal, goal.done + 1);
      // What the person wrote when resuming is not dropped.
      if (n == 0 && !asked.empty()) message = fmt::format("{}\n\n{}", message, asked);
    } else {
      message = asked.empty() ? goal.text : fmt::format("{}\n\n{}", goal.text, asked);
      preamble = build_goal_prompt(goal, has_todo);
    }
    goal.started = true;
    const GoalRoundInput input = snapshot_goal_for_prompt(goal, std::move(preamble), false);

    const Clock::time_point began = Clock::now();
    GoalTurnEnd end = run_attempts(
        s, backend, goal, input, std::move(message),
        n == 0 ? std::move(prompt.attachments) : std::vector<ai::ContentItem>{}, hooks);
    const uint64_t took = whole_ms(Clock::now() - began);
    goal.ran_ms += took > end.waited_ms ? took - end.waited_ms : 0;
    if (end.round && hooks.on_judged) hooks.on_judged(*end.round, goal);

    TurnFacts facts;
    facts.interrupted = end.cancelled || s.cancelled();
    facts.error = end.failure;
    const GoalDecision decision = goal_drive(goal, facts, end.round ? &*end.round : nullptr);
    apply_goal_decision(goal, decision);
    if (hooks.after_turn) hooks.after_turn(goal);
  }
}

}  // namespace vx::core
