// The goal state as the session log holds it: the `goal` object of a goal
// record, its writer and its tolerant reader. The goal layer runs goals; the
// log only needs their fields, so this record is the small shared form.
#pragma once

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

struct GoalState {
  std::string text;
  std::optional<std::string> check;
  uint32_t turns = 0, minutes = 0, cents = 0, pr = 0;
  GoalRunState state = GoalRunState::Running;
  GoalStopKind stop = GoalStopKind::Resumed;  // for Paused and Stopped
  std::string reason;                         // for Blocked, Error and Judge stops
  uint32_t done = 0;
  uint64_t ran_ms = 0;
  GoalTrail trail;
  bool operator==(const GoalState&) const = default;
};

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
