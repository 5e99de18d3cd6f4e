// The process groups of the running stdio MCP servers, kept in a fixed table a
// signal handler can read, and the last-resort cleanup that ends them when the
// whole program is ended by SIGTERM, SIGHUP or SIGINT.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <vector>

namespace vx::mcp {

inline constexpr size_t kChildGroupSlots = 64;

// Writes a positive group id into the first free slot; false when all 64 are
// taken (the server then runs unregistered). Lock-free; thread-safe.
bool register_child_group(pid_t group);
// Frees every slot that holds the id. Lock-free; thread-safe.
void unregister_child_group(pid_t group);

// Installs the cleanup on SIGTERM, SIGHUP and SIGINT, keeping it only where
// the previous disposition was the default: an ignored signal stays ignored
// and a handler of the program's own keeps its signal. Once per process.
void install_child_group_cleanup();

// SIGTERM to every registered group, up to 200 ms (40 passes of 5 ms) for
// them to empty, then SIGKILL to the groups still there. Async-signal-safe:
// no lock, no allocation. For the cleanup handler and for any other handler
// that is about to end the process at once.
void sweep_child_groups();

}  // namespace vx::mcp
