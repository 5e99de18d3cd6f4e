// The interactive worker's services that live above the engine: the shell
// runner of the person's `!` commands (with the session's job table), and
// the goal round that judges a goal turn the way print mode's driver does.
#pragma once

#include "core/worker/types.h"
#include "tools/context.h"
#include "tools/shell/bash.h"

namespace vx::cli {

// Fills the context's services from the run; `tools` may be null (no shell
// then). The tool context must outlive the worker.
void install_worker_hooks(core::WorkerContext& ctx, tools::ToolContext* tools);

// What the tools' shell runner did, in the worker's terms.
core::ShellEscapeRun shell_escape_run_of(const tools::ShellRun& run);

}  // namespace vx::cli
