// What every child process may inherit: the providers' secrets are taken out
// of its environment unless the person lets them through, and the session id
// is handed on so that a child knows which session started it.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"

namespace vx::core {

// Adds a name to the process-wide extra secret list (an MCP server's
// token_env) unless the fixed table or the list already holds it. Names are
// never removed. Thread-safe.
void add_extra_secret_name(std::string_view name);

// Replaces the process-wide pass-through list (setting env_passthrough).
// A secret passes only when the list names it; "*" lets none through. Thread-safe.
void set_env_passthrough(const std::vector<std::string>& names);

// With "*" in the pass-through list, the secrets of `env` that it holds back
// (named outright, a secret passes), as one sentence for the person; none when
// the list has no "*" or no secret is held back. Thread-safe.
std::optional<std::string> wildcard_held_keys_notice(const platform::Environment& env);

// Removes from `env` every secret name (fixed table, then the extra list)
// that is neither in `keep` nor in the pass-through list. Thread-safe.
void scrub_provider_env(platform::Environment& env, std::span<const std::string_view> keep = {});

// This process's environment as a child may see it: the providers' secrets
// scrubbed, the permission mode not handed down (a child vexmoor chooses its
// own), and the announced session id passed on. `base`, when given, stands for
// the process's environment (an in-process subagent's own). Thread-safe.
[[nodiscard]] platform::Environment scrubbed_child_env(const platform::Environment* base = nullptr);

// The announced session id of this process; empty clears it. Thread-safe.
void set_announced_session_id(std::string_view id);
// A copy of the announced session id when one is kept and not empty.
std::optional<std::string> announced_session_id();
// The session id children are to receive: this process's own
// VEXMOOR_SESSION when set, else the announced one.
std::optional<std::string> pass_session_env();

}  // namespace vx::core
