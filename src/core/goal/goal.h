// A goal as the person sets it, the rule that lets a stopped or paused goal run again, and
// the goal's words: its JSON event members and the lines the front ends show. The state
// itself is the session log's goal record; the driver is core/goal_run.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/session/goal_record.h"
#include "json/jsonw.h"

namespace vx::core {

// 0 means no ceiling.
struct GoalCeilings {
  uint32_t turns = 0;
  uint32_t minutes = 0;
  uint32_t cents = 0;
};

struct GoalSpec {
  std::string text;                  // trimmed, 1 to 4096 bytes
  std::optional<std::string> check;  // trimmed; never empty
  // The check came from a `CHECK:` line the model wrote (ultra mode), not
  // from the person: it runs only as the permission engine allows a `bash` call.
  bool check_by_model = false;
  GoalCeilings ceilings;
  uint32_t pr = 0;
};

inline constexpr size_t kGoalTextLimit = 4096;

// The error is the sentence for the person.
[[nodiscard]] std::expected<GoalSpec, std::string> validate_goal(
    std::string_view text, std::optional<std::string_view> check, GoalCeilings ceilings);

// The pull request a goal's condition ties it to: `branch_pr` (the number of
// the branch's open pull request, 0 for none) when the text names it as
// "#N"; else 0. Such a goal is met when every check of that pull request
// passes, and waits for them after each turn.
[[nodiscard]] uint32_t goal_pull_request(std::string_view text, uint32_t branch_pr);

// A goal just set: running, no turn done, an empty trail.
session::GoalState new_goal_state(const GoalSpec& spec);

// Why a goal stopped or paused, in the interface language (English inside a KeepEnglish
// scope).
std::string describe_goal_stop(const session::GoalState& goal);

// Lets the goal run again, or says why not (and then changes nothing).
[[nodiscard]] std::expected<void, std::string> resume_goal(session::GoalState& goal);

// The first line of a text, without its line feed (or carriage return and line feed).
std::string_view first_line(std::string_view text);

// "45 min", "2 h", "2 h 30 min".
std::string format_minutes(uint64_t minutes);
// The set ceilings joined by " · " ("2 turns · 1 h 30 min · $2.50"), or "no ceiling".
std::string format_goal_ceilings(const session::GoalState& goal);
// " · 12.4s", and " (+3.0s in line)" when the check waited for the build slot.
std::string format_goal_timing(uint64_t took_ms, uint64_t queued_ms);
// The line after a judged turn: "goal · turn 3 · not yet — the tests still fail · 12.4s".
std::string format_goal_status_line(const session::GoalRound& round);
// The summary after a run: "goal met · 2 turns · 0 min", "goal stopped — its turns are
// spent · 30 turns · 1 h 5 min". `brief_failure` words a failed turn without its error.
std::string format_goal_end_line(const session::GoalState& goal, bool brief_failure = false);
// One line of the goal's log, always English: "#4 the cache key is stale → fixed the key ·
// met", " ↻ (repeat)" after the number for a repeat, the check's times when it waited.
std::string format_goal_note_line(const session::GoalTurnEntry& entry);

// Members appended to an object the caller opened; reasons are always English.
// `state`, `turn`, `ran_ms`, `queued_ms` when not 0, and `why`, `reason` for a paused or
// stopped goal.
void write_goal_event(const session::GoalState& goal, json::JsonWriter& w);
// `state` "set" (or "resumed"), `text`, `check` when there is one, `turns`, `minutes`, and
// `dollars` "unpriced".
void write_goal_set_event(const session::GoalState& goal, json::JsonWriter& w);
void write_goal_resumed_event(const session::GoalState& goal, json::JsonWriter& w);

}  // namespace vx::core
