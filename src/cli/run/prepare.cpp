// Run preparation shared by the one-shot and server front ends.
#include "cli/run/prepare.h"

#include <fmt/format.h>
#include <unistd.h>

#include <filesystem>

#include "cli/front/interrupt.h"
#include "cli/front/replay_file.h"
#include "cli/login/console.h"
#include "cli/login/model_catalog.h"
#include "cli/run/backend_open.h"
#include "cli/run/jobs.h"
#include "cli/run/resolve.h"
#include "cli/run/services.h"
#include "cli/run/session_run.h"
#include "cli/std_writes.h"
#include "cli/task/task.h"
#include "cli/task/watch.h"
#include "core/accounts/account.h"
#include "core/git/git_dir.h"
#include "core/lang/lang.h"
#include "platform/files.h"
#include "platform/text/text.h"
#include "platform/text/unicode_space.h"
#include "platform/text/utf8.h"
#include "tools/context.h"
#include "tools/shell/jobs.h"

namespace vx::cli {

std::expected<void, std::string> read_prompt_from_stdin(CliOptions& options, int fd) {
  if (!options.prompt.empty() || options.goal) return {};
  for (const std::string& a : options.attachments)
    if (a == "-") return {};
  std::string bytes;
  tools::read_pipe_chunks(fd, [&](std::string_view chunk) { bytes.append(chunk); });
  options.prompt_from_stdin = true;
  if (const size_t bad = platform::utf8_valid_prefix(bytes); bad < bytes.size())
    return std::unexpected(fmt::format(
        fmt::runtime(core::translate(
            "stdin is not UTF-8 text: the byte at offset {} is not part of a UTF-8 character; "
            "the request is read as UTF-8")),
        bad));
  options.prompt = std::string(platform::trim_unicode_space_lenient(bytes));
  return {};
}

std::optional<core::session::OccupancyHold> register_checkout_occupancy(
    const std::string& cwd, const platform::EnvLookup& env) {
  // A checkout this run cannot write in (read-only, another owner's) leaves the
  // other sessions unwarned of this one, which is worth saying, not worth stopping for.
  auto warn = [](std::string_view error) {
    print_error(fmt::format(fmt::runtime(core::translate("cannot register checkout occupancy: {}")),
                            error));
    return std::nullopt;
  };
  auto git_dir = core::git::resolve_git_dir(cwd);
  if (!git_dir) return warn(git_dir.error());
  if (!*git_dir) return std::nullopt;
  std::optional<pid_t> parent;
  if (env_pid_is_parent(env, "VEXMOOR_TASK_PARENT") || env_pid_is_parent(env, "VEXMOOR_TASK_WATCH"))
    parent = ::getppid();
  auto hold = core::session::occupancy_register(**git_dir, parent);
  if (!hold) return warn(hold.error().message);
  return std::move(*hold);
}

namespace {

// The account's table in models.toml is renewed before the run when it is missing or six
// hours old, so that /model offers what the provider names today; what the refresh says is
// not shown. Only an account kept in auth.json (or muse's) at its own address is asked: a
// run sent elsewhere by --url or VEXMOOR_BASE_URL would fill the table from another server.
void refresh_run_catalog(const CliOptions& options, const ResolvedAccount& account,
                         AuthStoreCache& cache) {
  if (base_override(options, *cache.env)) return;
  // A muse catalogue is read from disk; every other list is asked with a stored account.
  if (account.row->name != "muse" && !find_stored_credential(cache, account.account)) return;
  (void)refresh_stale_catalog(platform::config_dir(*cache.env), account.account.text(),
                              [&](std::string_view text) {
                                std::string discarded;
                                BufferConsole sink(discarded);
                                return !refresh_model_catalog(text, *cache.env, sink);
                              });
}

}  // namespace

std::expected<std::unique_ptr<ai::BackendRecord>, std::string> open_first_backend(
    const CliOptions& options, const SessionSetup& setup, AuthStoreCache& cache) {
  if (!options.replay) {
    refresh_run_catalog(options, setup.account, cache);
    return open_run_backend(options, setup.account, cache);
  }
  auto file = open_replay_file(setup.account.row, setup.account.named_outright, *options.replay);
  if (!file) return std::unexpected(file.error());
  return std::move(file->backend);
}

std::expected<PreparedRun, std::string> prepare_run(const CliOptions& options,
                                                    AuthStoreCache& cache) {
  PreparedRun run;
  std::error_code ec;
  run.cwd = std::filesystem::current_path(ec).string();
  if (ec)
    return std::unexpected(fmt::format("the current directory cannot be read: {}", ec.message()));
  run.occupancy = register_checkout_occupancy(run.cwd, *cache.env);
  auto setup = assemble_session(options, cache, run.cwd, std::nullopt, subagent_task_tool());
  if (!setup) return std::unexpected(setup.error());
  run.setup = std::move(*setup);
  for (const std::string& notice : start_notices(run.setup))
    print_error(platform::terminal_safe_text(notice));
  announce_run_session(nullptr, *cache.env, run.cwd, nullptr);
  auto backend = open_first_backend(options, run.setup, cache);
  if (backend) {
    run.backend = std::move(*backend);
    run.backend->warm_up();
  } else if (options.replay) {
    return std::unexpected(backend.error());
  } else {
    // The server starts all the same; its methods that need a model say why
    // there is none.
    run.no_backend = std::move(backend.error());
  }
  return run;
}

void arm_interrupts(PreparedRun& run) {
  install_interrupt_handlers();
  // The session and its tools' context already hold the flag from assembly.
  if (run.backend) run.backend->set_cancel_flag(cancel_flag());
}

void start_print_run(PreparedRun& run, const CliOptions& options, const platform::EnvLookup& env) {
  core::AgentSession& session = *run.setup.session;
  if (!start_task_watch(session, options, env, cancel_flag(), stdin_task_watch()) &&
      env_pid_is_parent(env, "VEXMOOR_TASK_PARENT"))
    watch_parent_exit(cancel_flag(), ::getppid());
  if (run.setup.tool_context) run.jobs = new_job_table(session, *run.setup.tool_context);
  if (run.backend) run.backend->warm_up();
}

std::string host_label(std::string_view base) {
  if (auto scheme = base.find("://"); scheme != std::string_view::npos)
    base.remove_prefix(scheme + 3);
  base = base.substr(0, base.find_first_of("/?"));
  // Whatever names the user stays out of the label.
  if (auto at = base.rfind('@'); at != std::string_view::npos) base.remove_prefix(at + 1);
  if (base.starts_with('[')) {
    if (auto close = base.find(']'); close != std::string_view::npos)
      base = base.substr(0, close + 1);
  } else {
    base = base.substr(0, base.find(':'));
  }
  for (std::string_view prefix : {"www.", "api."})
    if (base.starts_with(prefix)) {
      base.remove_prefix(prefix.size());
      break;
    }
  if (!base.empty() && base.front() >= '0' && base.front() <= '9') return std::string(base);
  return std::string(base.substr(0, base.find('.')));
}

}  // namespace vx::cli
