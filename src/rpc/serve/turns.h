// The methods that run the agent: `session.prompt` (one turn on a text with
// attached files) and `session.goal` (set, resume, clear or report the
// standing goal, and run a slice of goal turns, in serve/goal_run). Both run
// on the server's thread; their progress goes out through the call's notifier.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/agent_session.h"
#include "core/turn/event.h"
#include "core/turn/limit_rerun.h"
#include "rpc/serve/askers.h"
#include "rpc/serve/progress.h"
#include "rpc/serve/protocol.h"
#include "rpc/serve/run.h"

namespace vx::rpc {

// One method call: the run, the call's notifier and the question asker
// (none without --questions).
struct MethodCall {
  RpcRun& run;
  Notifier& notifier;
  RpcQuestionAsker* questions = nullptr;

  // The turn's event sink: the notifier's, which also tells the question
  // asker the id of a `question` call before it runs.
  [[nodiscard]] core::TurnEventSink sink();
};

// Folds the session's history when the server's switch allows it: a second
// fold in one server turns automatic folding off, and so does a fold that
// folded nothing. The fold's note joins `notes`; true when something folded.
bool fold_for_call(MethodCall& call, core::AgentSession& s, std::optional<uint64_t> request,
                   std::vector<std::string>& notes);

// The run's usage-limit handler as a turn's hook; its notices go out as notes at once,
// before the turn is run again. None when the run has no handler. Both must outlive the hook.
[[nodiscard]] core::UsageLimitHook usage_limit_hook(RpcRun& run, Notifier& notifier);

// The result text, or the error to answer. When the notifier's write failed
// the caller ends the server instead of answering.
[[nodiscard]] std::expected<std::string, RpcError> session_prompt(std::string_view params,
                                                                  MethodCall& call);

}  // namespace vx::rpc
