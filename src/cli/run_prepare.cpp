// Run preparation shared by the one-shot and server front ends.
#include "cli/run_prepare.h"

#include <fmt/format.h>

#include <filesystem>

#include "cli/backend_open.h"
#include "cli/interrupt.h"
#include "cli/replay_file.h"
#include "tools/context.h"

namespace vx::cli {

std::expected<PreparedRun, std::string> prepare_run(const CliOptions& options,
                                                    AuthStoreCache& cache) {
  PreparedRun run;
  std::error_code ec;
  run.cwd = std::filesystem::current_path(ec).string();
  if (ec)
    return std::unexpected(fmt::format("the current directory cannot be read: {}", ec.message()));
  auto setup = assemble_session(options, cache, run.cwd);
  if (!setup) return std::unexpected(setup.error());
  run.setup = std::move(*setup);
  if (options.replay) {
    auto text = read_scenario_text(*options.replay);
    if (!text) return std::unexpected(text.error());
    run.backend =
        read_replay_file(run.setup.account.row, run.setup.account.named_outright, *text).backend;
  } else {
    auto opened = open_run_backend(options, run.setup.account, cache);
    if (!opened) return std::unexpected(opened.error());
    run.backend = std::move(*opened);
  }
  return run;
}

void arm_interrupts(PreparedRun& run) {
  install_interrupt_handlers();
  core::AgentSession& session = *run.setup.session;
  session.cancel = cancel_flag();
  run.backend->set_cancel_flag(cancel_flag());
  // So an interrupt also stops a running command.
  if (run.setup.tool_context) run.setup.tool_context->cancel = cancel_flag();
}

}  // namespace vx::cli
