// The tool calls of one step: deciding them, running them (web and book
// lookups side by side, provider calls as one batch, the rest one by one)
// and recording each result with the harness's notes. Runs on the turn's
// thread; only the lookups of one run use threads of their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/message.h"
#include "core/permit/types.h"
#include "core/toolset/types.h"
#include "core/turn/event.h"
#include "platform/landlock.h"

namespace vx::core {

struct AgentSession;
namespace permit {
struct PermitState;
}

// The step's result list in the order of the reply's calls. A call still to
// run is a tool-use item (a pending call); recording it replaces the item in
// place by its tool result. Pending calls never leave the step.
struct StepList {
  std::vector<ai::ContentItem> items;
  // Per item: the permission engine let the call run unasked because it only
  // reads (see BuiltinTools::dispatch_read_only).
  std::vector<bool> read_only;
  // Per item: the kernel's wall under such a call's command; none: it runs bare.
  std::vector<std::optional<platform::Confinement>> confine;
  // The history's length when the step began (its results message will be
  // message `history_at`); 0 when the results are not recorded call by call.
  size_t history_at = 0;
};

inline bool is_pending_call(const ai::ContentItem& it) {
  return it.kind == ai::ItemKind::ToolUse;
}

inline constexpr std::string_view kCallInterrupted =
    "the call was not run: the turn was interrupted";

// Empties the repeated-call list and arms the failure note; the turn loop
// calls it at the start of every turn that brings new input from the person.
void start_person_turn_lists(AgentSession& s);

// tool_start for a pending call: its id, name and arguments (`arguments` when given: the
// text the model sent, where the call holds another in its place).
void send_tool_start(const TurnEventSink& sink, const ai::ContentItem& item,
                     std::optional<std::string_view> arguments = std::nullopt);

// The views of the pending calls, in order; they borrow from `items`.
[[nodiscard]] std::vector<permit::ToolCallView> collect_call_views(
    const std::vector<ai::ContentItem>& items);

// Sends the events of the step's decisions (one per pending call, in order)
// and answers every refused call with its refusal. `took_ms` is the time the
// checker or the person took. With the engine's state a refused call's event
// carries the rule that would allow it next time.
void word_refusal(StepList& list, const std::vector<permit::PermitDecision>& decisions,
                  const std::optional<TurnEvent>& check_event, uint64_t took_ms,
                  const TurnEventSink& sink, permit::PermitState* state = nullptr);

// Records one call's output as its tool result, with the attachment, the
// instruction files of the directories it touched and the notes on repeated
// calls and failures, and sends tool_done. An item that is no longer pending
// drops the output.
void execute_tool_call(AgentSession& s, ai::ContentItem& item, ToolOutput output,
                       const TurnEventSink& sink, uint64_t took_ms = 0);

// Whether the session's providers take a call of this name rather than the
// session itself or the built-in tools.
[[nodiscard]] bool is_provider_tool(const AgentSession& s, std::string_view name);

// Runs every pending call of the list and records its result.
void run_step_tool_calls(AgentSession& s, StepList& list, const TurnEventSink& sink);

// Runs the pending call at `index` alone on the turn's thread: the question
// tool is answered by the session, provider tools by their provider, the
// rest by the built-in tools.
void run_session_tool(AgentSession& s, StepList& list, size_t index, const TurnEventSink& sink);

// The harness's notes on a tool result, kept in the result's note beside the
// tool's output.
inline constexpr std::string_view kRepeatedCallNote =
    "<note from=\"vexmoor\">This exact call \xE2\x80\x94 the same tool, the same arguments "
    "\xE2\x80\x94 has now given the same result three times or more. Running it again will not "
    "change it: work from what it returned, or take another way.</note>";
// Adds a note of the harness's to a result's note, a blank line after any
// before it.
inline void append_note(std::string& into, std::string_view note) {
  if (note.empty()) return;
  if (!into.empty()) into += "\n\n";
  into += note;
}

inline constexpr std::string_view kRepeatedFailureNote =
    "<note from=\"vexmoor\">This same failure has come back a third time. If the cause is "
    "still unclear, ask the advisor before another try: `task` with the `advisor` type, setting "
    "out the goal, the error, what you tried and the paths.</note>";

}  // namespace vx::core
