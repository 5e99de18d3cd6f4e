// What the one-shot runners (print, JSONL and the in-process subagent) show of a run besides
// the answer: each turn event, the error that ends the run with sign-in help, the line after
// a fold in the middle of a turn, limit-switch notices, and the run's spend tally and its
// records in the session log. One logic for every runner: the subagent's printer differs
// from the print runner's only in its sink.
//
// Not thread-safe: everything runs on the runner's thread inside the turn's sink calls.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "cli/front/event_printer.h"
#include "core/agent_session.h"
#include "core/goal/goal.h"
#include "core/limits/limits_switch.h"
#include "core/session/recorder.h"
#include "core/session/signature.h"
#include "core/turn/compaction.h"
#include "core/turn/event.h"
#include "core/turn/event_record.h"

namespace vx::cli {

struct RunOutput {
  EventPrinter& printer;
  bool verbose = false;
  // Writes one "vexmoor: " line on standard error; the text is made terminal-safe first.
  std::function<void(std::string_view)> error_line = default_error_line;

  static void default_error_line(std::string_view text);
};

// The tool of a web_fetch or web_search call (also nested one level) whose arguments carry
// what looks like a credential; none for any other event.
std::optional<std::string> credential_web_call(const core::TurnEvent& e);

// Shows one event: JSON lines as they are, or in text mode the answer text and, with -v, the
// calls, failures and the checker's decisions. A refused call is a standard-error line even
// without -v. A web call carrying a credential is never written out.
void print_turn_event(RunOutput& out, const core::TurnEvent& e);

// "vexmoor login ACCOUNT" for an account with an alias, else the Claude Code sign-in.
std::string sign_in_hint(std::string_view account);

// Why a run failed, with the class its exit status and its help follow.
struct RunError {
  enum class Kind : uint8_t {
    Failed,  // any failure without a remedy of its own
    SignIn,  // the account needs a sign-in
  };
  Kind kind = Kind::Failed;
  std::string message;
};

// The run error of a failed turn's words: SignIn when the provider's failure says the
// account needs a sign-in, as the request layer words it; Failed otherwise.
RunError run_error_of(std::string message);

// The last output of a failed run; an error that asks for a sign-in says how.
void report_run_error(RunOutput& out, std::string_view account, const RunError& error);

// The goal's status after a judged turn: the verdict's members as a goal line in JSONL
// mode, the status line as a note in text mode, on a line of its own.
void goal_status(RunOutput& out, const core::session::GoalRound& check);

// A notice of the usage-limit switch: a note in JSONL mode, a standard-error line otherwise.
void limit_notice(RunOutput& out, std::string_view text);

// The usage-limit switch of a one-shot turn. Without a switch nothing moves. Its notices go
// out as limit_notice; when the session moved to another account or model, the move is
// recorded in the session log with `effort` as it stands after the move (the session's level,
// which the move fits to the new model). Answers whether the session moved (the turn runs
// again).
bool usage_limit(RunOutput& out, core::LimitSwitch* limit_switch, core::LimitSession& session,
                 const core::LimitFailure& failure, core::session::SessionRecorder* recorder,
                 const ai::EffortLevel& effort);

// The spend and log steps of a turn's events live with the engine; print mode names them here.
using core::add_usage;
using core::fold_usage;
using core::record_turn_event;
using core::tally_turn_event;
using core::usage_of;

// The sink body of a one-shot run: tally, record, show, in that order.
void run_sink(RunOutput& out, core::session::PricedUsage& tally,
              core::session::SessionRecorder* recorder, const core::TurnEvent& e);

// The fold's own events: its signature counts in the tally and, in JSONL mode, is written.
void fold_done(RunOutput& out, core::session::PricedUsage& tally, const core::TurnEvent& e);

// A fold in the middle of a one-shot turn, with the default instruction. `percent` is the window's
// fill, none when it overflowed. A failed fold switches automatic folding off for the session.
// Answers whether the history was folded.
bool compact_for_print(RunOutput& out, core::AgentSession& session, core::FoldWriter& writer,
                       core::FoldRecorder* recorder, std::optional<uint64_t> percent,
                       core::session::PricedUsage& tally,
                       const core::CompactorConnection* compactor = nullptr);

}  // namespace vx::cli
