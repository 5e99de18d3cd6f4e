// Reading one branch of a session log back into memory: the conversation and
// the standing state its records restore, with the conversation repaired
// where lines were lost or a turn was cut short.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/session/error.h"
#include "core/session/record.h"
#include "core/session/tree.h"

namespace vx::core::session {

// The standing state of a session as its newest records of each kind say.
// The todo list stays in its JSON form (see record.h).
struct RestoredState {
  std::optional<GoalState> goal;
  std::string todo_json = "[]";
  std::vector<ScheduleEntry> schedules;
  std::optional<std::string> model;
  ai::EffortLevel effort = ai::EffortLevel::Off;
  std::optional<UltraState> ultra;
};

// Which kinds of state record were applied already (newest wins).
struct SeenFlags {
  bool model = false, todo = false, goal = false, schedule = false, ultra = false;
};

// A position is the number of messages before the item on the branch.
struct LoadedSession {
  RestoredState state;
  std::vector<ai::Message> messages;
  std::vector<std::pair<size_t, CommitRecord>> commits;
  std::vector<std::pair<size_t, Signature>> signatures;
  uint64_t breaks = 0;  // gaps in the chain and lines that did not parse
  bool summarized = false;
};

inline constexpr std::string_view kInterruptedCall =
    "the call was not run: the turn was interrupted";
// The result given to a call whose result the log does not hold: the process
// may have ended while it ran, or after it ran and before its result was
// written, so its effects may well be there.
inline constexpr std::string_view kUnrecordedCall =
    "this call may have run; its result was not recorded";

// Loads the branch ending at `head_id`. Reads only the indexed bytes of that
// branch, in few large positioned reads; takes no lock.
[[nodiscard]] std::expected<LoadedSession, SessionError> load_session_log(const SessionTree& tree,
                                                                          uint32_t head_id);

// Folds one record met while walking from newer to older; false ends the walk.
bool apply_branch_record(LoadedSession& session, LogRecord&& record, SeenFlags& seen);

// Folds one state record (model, todo, goal, schedule, ultra, compact) into
// the state; the first of each kind met wins.
void apply_state_record(SeenFlags& seen, LogRecord record, RestoredState& state);

}  // namespace vx::core::session
