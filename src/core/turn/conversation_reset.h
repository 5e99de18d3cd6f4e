// The one way a whole new history enters a live session: installed in place of
// the old one, repaired where a provider would reject it, and with what the
// session remembered about the old history forgotten. Runs on the thread that
// owns the session; the todo list is touched only through its own lock.
#pragma once

#include <vector>

#include "ai/message.h"
#include "core/agent_session.h"

namespace vx::core {

// Gives id-less tool calls the id "call_M_K" (and the id-less results of the
// next message those ids in order), turns tool-call arguments that are not one
// JSON object into "{}", counts the person's turns that left the history,
// and forgets the per-history state.
void replace_history(AgentSession& s, std::vector<ai::Message> history);

// Starts the session over on a given history: learns the addresses the person
// typed in it (unless the permission state withholds them, as for a turn's
// prompt), replaces the history, and clears the per-conversation state and
// the session's permission grants.
void remember_person_urls(AgentSession& s, std::vector<ai::Message> history);

// As remember_person_urls, empties the todo list (a new generation) and tells
// the session's background work that its conversation was left.
void reset_todo_state(AgentSession& s, std::vector<ai::Message> history);

}  // namespace vx::core
