// The goal state as the session log holds it: the `goal` object of a goal
// record, its writer and its tolerant reader. The goal layer runs goals; the
// log only needs their fields, so this record is the small shared form.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"
#include "json/jsonw.h"

namespace vx::core::session {

enum class GoalRunState : uint8_t { Running = 0, Paused = 1, Met = 2, Stopped = 3 };

enum class GoalStopKind : uint8_t {
  Asked,
  Interrupted,
  Blocked,
  Stalled,
  Talking,
  Exhausted,
  Looping,
  Error,
  Judge,
  Turns,
  Minutes,
  Dollars,
  Resumed,
};

// The words a goal record and a goal event line use for a state and a stop.
std::string_view goal_state_word(GoalRunState s);
std::string_view goal_stop_word(GoalStopKind k);

struct GoalTried {
  std::string way;
  uint32_t turns = 0;
  std::string end;
  bool operator==(const GoalTried&) const = default;
};

struct GoalTurnEntry {
  uint32_t turn = 0;
  std::string h, r, o;
  bool repeat = false, moved = false, waited = false;
  uint32_t took = 0, queued = 0;
  bool operator==(const GoalTurnEntry&) const = default;
};

struct GoalSwap {
  uint32_t turn = 0;
  std::optional<std::string> old_model;
  std::string new_model;
  bool approved = false;
  bool operator==(const GoalSwap&) const = default;
};

enum class GoalPushKind : uint8_t { Challenge, Judged, Change, Rethink, Assume };

struct GoalPush {
  GoalPushKind kind = GoalPushKind::Challenge;
  std::string why;
  bool operator==(const GoalPush&) const = default;
};

// The run history of a goal.
struct GoalTrail {
  std::vector<GoalTried> tried;
  uint8_t press = 0, idle = 0, repeats = 0;
  std::vector<std::string> blocked;
  std::vector<uint64_t> seen;
  std::vector<GoalTurnEntry> log;
  std::vector<GoalSwap> swaps;
  std::optional<GoalPush> push;
  bool operator==(const GoalTrail&) const = default;
};

// A requirement the judge saw proven, with the evidence it named.
struct ProvenItem {
  std::string requirement;
  std::string evidence;
  bool operator==(const ProvenItem&) const = default;
};

// What a goal's check command did.
struct GoalCheckOutcome {
  std::string tail;             // the end of its output, or why it did not start
  std::optional<int32_t> exit;  // none: timed out, killed or not started
  uint64_t fingerprint = 0;     // equal for failures that differ only in digits
  uint32_t took_ms = 0;         // not counting the time it stood in line
  uint32_t queued_ms = 0;       // in line for the build slot
  bool timed_out = false;
  bool refused = false;      // a check the model wrote, and the permission engine said no
  bool not_started = false;  // no shell, or the shell could not be started
  bool operator==(const GoalCheckOutcome&) const = default;
};

enum class GoalVerdict : uint8_t { Met, NotYet, Impossible };
// Who decided a Met or NotYet verdict.
enum class GoalDecider : uint8_t { Command, Checks, Judge };
// The agent's closing `GOAL:` line.
enum class GoalMarker : uint8_t { None, Done, Blocked };

// What one goal round found after a turn: the judgement the driver applies.
struct GoalRound {
  bool cancelled = false;  // the turn or the check was cancelled: nothing else is set
  GoalVerdict verdict = GoalVerdict::NotYet;
  GoalDecider by = GoalDecider::Checks;
  std::string judge_model;  // NAME@account of the judge that answered
  std::string reason;       // for Impossible: why the goal cannot be reached
  std::string judge_error;  // why the judge gave no usable verdict
  std::vector<ProvenItem> proven;
  std::optional<GoalCheckOutcome> check;
  GoalMarker marker = GoalMarker::None;
  std::string marker_reason;              // of `GOAL: blocked`
  std::optional<std::string> hypothesis;  // none: no `HYPOTHESIS:` line
  std::optional<std::string> result;      // none: no `RESULT:` line
  bool judge_asked = false;
  uint32_t judge_ms = 0;
  uint32_t turn = 0;
  uint32_t calls = 0;
  bool edited = false;    // a `write` or `edit` call succeeded
  bool progress = false;  // edited, or the todo list changed
  bool judge_failed = false;
  bool vetoed = false;  // the judge overruled a check that exited 0
  bool operator==(const GoalRound&) const = default;
};

// The running goal. The journal keeps its definition, the run state with its stop,
// the turns done, the time ran and the trail; the rest lives in memory only.
struct GoalState {
  std::string text;
  std::optional<std::string> check;
  // The check came from a `CHECK:` line the model wrote, not from the person:
  // it runs only when the permission engine lets it, like a `bash` call.
  bool check_by_model = false;
  uint32_t turns = 0, minutes = 0, cents = 0, pr = 0;
  GoalRunState state = GoalRunState::Running;
  GoalStopKind stop = GoalStopKind::Resumed;  // for Paused and Stopped
  std::string reason;                         // for Blocked, Error and Judge stops
  uint32_t done = 0;
  uint64_t ran_ms = 0;
  GoalTrail trail;

  std::optional<GoalRound> last_round;
  std::vector<ProvenItem> proven;  // oldest first, at most 12
  // The pauses before going on after a turn that failed with a passing error.
  std::vector<std::chrono::seconds> waits = {std::chrono::seconds(30), std::chrono::seconds(120),
                                             std::chrono::seconds(600)};
  uint64_t queued_ms = 0;
  uint64_t last_fail = 0;
  uint8_t vetoes = 0;
  uint8_t judge_fails = 0;
  uint8_t same_fails = 0;
  uint8_t talks = 0;
  bool started = false;  // the first goal turn's message was built
  bool operator==(const GoalState&) const = default;
};

// Equal as the journal records them: the definition, the state with its stop, the
// counts and the trail; what lives in memory only is not compared.
bool goal_record_equal(const GoalState& a, const GoalState& b);

// Writes the goal object as one value.
void write_goal_object(const GoalState& g, json::JsonWriter& w);

// The value of a `goal` key: none for null or a goal without condition text.
[[nodiscard]] json::JsonResult<std::optional<GoalState>> read_goal_value(json::JsonCursor& c);

// A trail from its own JSON text; none when any part of it is damaged.
std::optional<GoalTrail> read_goal_trail(std::string_view raw);

// The normal form of a blocked note: no trailing spaces, full stops or "…",
// lower case, one space between words.
std::string normalise_blocked_note(std::string_view note);

}  // namespace vx::core::session
