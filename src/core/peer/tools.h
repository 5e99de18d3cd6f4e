// The session's own tools for talking to the other agent sessions of the
// machine (send_message, list_agents), and the note that warns the model of
// sessions working in the same repository. All run on the turn's thread and
// hold the registry's lock only while they read it or send.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/toolset/types.h"

namespace vx::core {

struct AgentSession;
class PeerRegistry;

// The largest message a letter may carry, in bytes after trimming.
inline constexpr size_t kLetterBytes = 16384;
// The most sessions list_agents writes a line for.
inline constexpr size_t kListedSessions = 30;

// The refusal of a trimmed message no letter may carry (empty, over the
// size, a credential in it); none when it may go.
[[nodiscard]] std::optional<std::string> check_letter_text(std::string_view message);

// Sends the call's message to the sessions its `to` names. Every refusal is an
// error result; the delivery texts, one a line, are a successful one.
[[nodiscard]] ToolOutput answer_send_message(PeerRegistry& registry, std::string_view arguments);

// Who this session is and which others run or wait, `now_ms` being the wall
// clock in ms since 1970. Never an error.
[[nodiscard]] ToolOutput answer_list_agents(PeerRegistry& registry, int64_t now_ms);

// The note to append to a successful output of `tool` when live peers work in
// the repository the call touched (the file of write and edit; the project
// root for bash and job_start running a git command that changes the
// repository), or empty. Peers named are remembered and not named again.
[[nodiscard]] std::string repository_note(AgentSession& s, std::string_view tool,
                                          std::string_view arguments,
                                          const std::optional<std::string>& touched);

}  // namespace vx::core
