// Process-wide interrupt state of print mode and the JSON-RPC server: the first
// SIGINT or SIGTERM asks the turn to stop, a later one ends the process (130).
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/cancel.h"

namespace vx::cli {

// The shared flag the first signal sets; made on the first call.
platform::CancelFlag cancel_flag();
// Number of SIGINT and SIGTERM signals received so far.
uint32_t interrupt_count();
// Raised by the JSON-RPC reader while it blocks on standard input: a signal
// then ends the process at once, since nothing would wake the read.
std::atomic<bool>& stdin_read_guard();

// Installs the handler of SIGINT and SIGTERM; runs its body once per process.
void install_interrupt_handlers();

// Ends the process at once with status 130, flushing nothing; the spill
// directory goes with it. Safe in a signal handler.
[[noreturn]] void exit_interrupted();

}  // namespace vx::cli
