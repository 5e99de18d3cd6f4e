// /new (and /clear) and /restart: what is in progress is named before
// anything is dropped, and a restart waits for the work that would be cut.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "tui/app/action.h"
#include "tui/app/state.h"
#include "tui/commands/calls.h"

namespace vx::tui {

// What is in progress at one moment, in the order the reasons are named.
enum class BusyFlag : std::uint8_t {
  Turn,
  Queue,
  ModelChange,
  PermissionQuestion,
  ModelQuestion,
  SideQuestion,
  Compaction,
  ShellEscape,
  Advisor,
  SignIn,
  Subagents,
  Jobs,
  UnsavedSettings,
  NoSessionLog,
  Attachments,
  OpenWindow,
};
inline constexpr std::size_t kBusyFlags = 16;
using BusyState = std::array<bool, kBusyFlags>;

[[nodiscard]] BusyState busy_state_snapshot(const App& app);

struct BusyReason {
  enum class Kind : std::uint8_t { None, Busy, Warning } kind = Kind::None;
  std::string text;  // "the turn", or a whole sentence for a warning
};
// With `jobs_and_windows`, running jobs and an open window hold the action
// too, and a warning counts as "what would be lost".
[[nodiscard]] BusyReason first_busy_reason(const BusyState& state, bool jobs_and_windows);

// "the restart waits for REASON to end", in the interface's language.
[[nodiscard]] std::string restart_wait_line(std::string_view reason);

// The number of background jobs still running.
[[nodiscard]] std::size_t running_job_count(const App& app);

// Drops what waits for the conversation about to be left: the queued
// messages and the words waiting to steer the turn.
void reset_conversation_state(App& app);

[[nodiscard]] CommandOutcome new_conversation(App& app, std::string_view line,
                                              std::string_view args, platform::MonoTime now);
// /resume NAME leaves this conversation: false when armed schedules were
// warned of first (the same command again goes on), else what waits for this
// conversation is dropped unless a workflow still runs.
[[nodiscard]] bool resume_may_leave(App& app);
[[nodiscard]] CommandOutcome restart_command(App& app, platform::MonoTime now);
// /wt PROMPT: a fresh worktree for the prompt, the session moved into it.
[[nodiscard]] CommandOutcome worktree_command(App& app, std::string_view args);

// The outcome that starts the new conversation on the worker.
[[nodiscard]] CommandOutcome start_afresh(App& app);

}  // namespace vx::tui
