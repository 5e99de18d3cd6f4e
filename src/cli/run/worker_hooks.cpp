#include "cli/run/worker_hooks.h"

#include <filesystem>
#include <utility>

#include "tools/shell/bash.h"

namespace vx::cli {

core::ShellEscapeRun shell_escape_run_of(const tools::ShellRun& run) {
  core::ShellEscapeRun out;
  out.out = run.out;
  out.err = run.err;
  if (run.exited_normally) out.exit_code = run.exit_code;
  out.timed_out = run.timed_out;
  out.cancelled = run.cancelled;
  out.backgrounded = run.backgrounded;
  out.lines_left_out = run.lines_left_out;
  if (run.job_registered) out.job = std::pair{run.job_id, run.job_group};
  return out;
}

void install_worker_hooks(core::WorkerContext& ctx, tools::ToolContext* tools) {
  if (!tools) return;
  ctx.run_shell =
      [tools](
          std::string_view command, std::string_view cwd,
          std::optional<std::chrono::nanoseconds> deadline,
          const platform::CancelFlag& cancel) -> std::expected<core::ShellEscapeRun, std::string> {
    // A project directory that went away: the command runs in the home of
    // the process rather than not at all, and the person is told.
    std::string dir(cwd);
    std::optional<std::string> ran_in;
    std::error_code ec;
    if (!std::filesystem::is_directory(dir, ec)) {
      dir = std::filesystem::temp_directory_path(ec).string();
      if (dir.empty()) dir = "/";
      ran_in = dir;
    }
    tools::drop_background_request(*tools);
    std::optional<tools::BackgroundOffer> offer;
    if (tools->jobs)
      offer = tools::BackgroundOffer{tools->jobs,
                                     [tools] { return tools::take_background_request(*tools); },
                                     false, std::string(command)};
    // The cap the session's settings give now: the worker hands a change to the tools.
    const uint64_t cap = tools->tool_output_bytes;
    tools::RunLimits limits{deadline, cap ? cap : tools::RunLimits{}.output_cap};
    auto run = tools::run_bash_command(
        command, dir, limits, [cancel] { return cancel.is_set(); }, std::move(offer));
    // A `!` command may have changed the project as a bash call may.
    if (tools->code_index) tools->code_index->start_check();
    if (!run) return std::unexpected(run.error());
    core::ShellEscapeRun out = shell_escape_run_of(*run);
    out.ran_in = std::move(ran_in);
    return out;
  };
}

}  // namespace vx::cli
