// The task folder's call up to the front ends: a subagent run inside the parent's process,
// on a thread of its own, is the same print-and-JSON run a child program would make, set up
// from its parsed command line and its environment pairs, its output lines handed back
// instead of written to standard output. It shares with the parent only its cancel flag, its
// letter inbox and the parent's asker slot. Declared here, in a header with no source file of
// its own, so that the task tool never includes the print mode and the run's assembly that
// the in-process run is made of (cli/task/inline.cpp defines it; the linker joins the calls).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/options.h"
#include "core/agent_session.h"
#include "core/permit/state.h"
#include "platform/cancel.h"
#include "platform/process.h"

namespace vx::cli {

struct InlineRun {
  CliOptions options;  // the prompt already in them when it was meant for standard input
  // The command's environment changes, in order (no value: unset), over the process's.
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
  // The same changes made to the process's environment, as a child process would have it:
  // what the run's shell commands start from.
  std::shared_ptr<const platform::Environment> child_env;
  platform::CancelFlag cancel;
  std::shared_ptr<core::TurnQueue> letters;
  // The parent's asker; the run's questions go to it when it has a person and the run's mode
  // can ask.
  std::shared_ptr<core::permit::AskerSlot> asker_slot;
  // Each complete output line, without its line feed, as a child would have written it.
  std::function<void(std::string_view)> line;
};

// Runs to the end and answers the print mode's exit status (2 when the run could not be set
// up; its error is then the one line written). Leaves process-wide state alone: it never
// announces a session id, installs no signal handler and writes nothing to the standard
// streams.
int run_inline_subagent(InlineRun run);

// Whether a subagent started with `program` in `cwd` runs in process: VEXMOOR_TASK_INLINE is
// "1", VEXMOOR_TASK_PROCESS is not "1", the program is this one and the directory this
// process's (paths compared component by component; an unreadable one: no).
[[nodiscard]] bool runs_in_process(std::string_view program, std::string_view cwd);

}  // namespace vx::cli
