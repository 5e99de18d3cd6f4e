// The interactive worker's road into a turn: it applies what came with the
// person's message (settings edits, the follow-ups rule, a skill invoked as
// /NAME), moves the session off a spent account before it starts, folds the
// history first when asked, runs the turn and then recovers from what ended
// it: a rotation switch, a fold asked for mid-turn, a context overflow, an
// unreachable provider, a usage limit, a refused sign-in, a failure the
// fallback chain answers. The full-screen interface alone uses this road.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/worker/types.h"

namespace vx::core {

namespace session {
struct SessionRecorder;
}

// Runs on the worker's thread and blocks it for the whole turn, waits
// included. Answers the outcome that closes the turn, or nothing when the
// interface has gone away.
std::optional<RoadOutcome> run_worker_turn(AgentSession& s, WorkerModel& model,
                                           session::SessionRecorder* recorder, TurnRequest request,
                                           WorkerContext& ctx);

// The failure of a turn started as a skill that is not found: the words of
// an unknown command, for the interface to tell from other failures.
[[nodiscard]] std::string missing_skill(std::string_view name);

// Adds the rule to the system text (once), or takes it out.
void set_follow_ups_rule(AgentSession& s, bool on);

// The skill's block for the model, read from its file; the failure names the
// path and the system's reason.
[[nodiscard]] std::expected<std::string, std::string> skill_block(std::string_view name,
                                                                  const std::string& path);

// A fold the person asked for between turns (/compact), the way a fold
// before a message goes: its progress and its end reach the interface.
// False when the interface has gone.
[[nodiscard]] bool fold_between_turns(AgentSession& s, WorkerModel& model, WorkerContext& ctx,
                                      std::optional<std::string_view> words);

// "accounts: OLD — the key was not accepted → NEW · …".
std::string account_switch_report(std::string_view refused, std::string_view now_on);

}  // namespace vx::core
