// Standard input is read through the interruptible reader, so a signal during
// a blocked read ends the process at once; each line is written whole.
#include "cli/front/rpc_mode.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "cli/exit_status.h"
#include "cli/front/interrupt.h"
#include "cli/run/backend_open.h"
#include "cli/run/limits.h"
#include "cli/run/prepare.h"
#include "cli/run/resolve.h"
#include "cli/run/services.h"
#include "cli/std_writes.h"
#include "cli/task/workflow_run.h"
#include "core/accounts/auth.h"
#include "core/accounts/session_account.h"
#include "core/env.h"
#include "core/lang/lang.h"
#include "core/providers/providers.h"
#include "platform/stdin_reader.h"
#include "rpc/serve.h"

namespace vx::cli {
namespace {

std::expected<void, rpc::StreamError> write_whole(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(rpc::StreamError{
          errno == EPIPE ? rpc::StreamError::Kind::PeerGone : rpc::StreamError::Kind::Failed,
          std::string("standard output: ") + std::strerror(errno)});
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// Switching models resolves the choice as --model would name it and opens
// its backend with the run's own rules on base-address overrides. The new
// model then takes its traits and effort from the settings and catalogue of
// the server's configuration directory, as a switch in the interface does:
// otherwise it would run on the old model's effort.
class RunAccountLink final : public rpc::AccountLink {
 public:
  RunAccountLink(RunPicks picks, AuthStoreCache& cache) : picks_(std::move(picks)), cache_(cache) {}

  std::expected<Rebuilt, std::string> rebuild_backend(
      core::AgentSession& session, const core::ModelChoice& choice,
      const std::optional<std::string>& config_dir) override {
    auto made = rebuild_session_backend(picks_, cache_, session, choice);
    if (!made) return std::unexpected(made.error());
    core::SwitchReport selection;
    selection.model = session.choice.model;
    selection.account = session.choice.account;
    std::optional<std::filesystem::path> dir;
    if (config_dir) dir = *config_dir;
    (void)core::apply_model_choice(session, std::move(selection), dir);
    Rebuilt rebuilt;
    rebuilt.backend = std::move(made->backend);
    rebuilt.endpoint = std::move(made->endpoint);
    return rebuilt;
  }

 private:
  const RunPicks picks_;
  AuthStoreCache& cache_;
};

}  // namespace

int run_rpc_command(const CliOptions& options) {
  install_interrupt_handlers();
  platform::InterruptibleReader reader(STDIN_FILENO, cancel_flag(), stdin_read_guard());
  AuthStoreCache cache(core::process_env());
  auto prepared = prepare_run(options, cache);
  if (!prepared) {
    print_error(prepared.error());
    return kExitUsage;
  }
  arm_interrupts(*prepared);
  auto streams = std::make_shared<rpc::RpcStreams>();
  streams->read_line = [&]() -> std::expected<std::optional<rpc::RpcLine>, rpc::StreamError> {
    using Read = platform::InterruptibleReader::LineRead;
    std::string line;
    auto got = reader.read_bounded_line(line, rpc::kMaxLineBytes);
    if (!got)
      return std::unexpected(rpc::StreamError{rpc::StreamError::Kind::Failed, got.error().message});
    if (*got == Read::End) return std::nullopt;
    if (*got == Read::TooLong) return rpc::RpcLine::over_limit();
    return rpc::RpcLine(std::move(line));
  };
  streams->write_line = [](std::string_view text) -> std::expected<void, rpc::StreamError> {
    std::string line(text);
    line += '\n';
    return write_whole(STDOUT_FILENO, line);
  };
  rpc::RpcRun run;
  run.session = prepared->setup.session.get();
  run.backend = std::move(prepared->backend);
  run.no_backend = std::move(prepared->no_backend);
  run.accounts = std::make_shared<RunAccountLink>(
      run_picks(options, prepared->setup.account, core::process_env(), run.backend.get()), cache);
  run.questions = options.questions;
  run.start_notes = start_notices(prepared->setup);
  // The server reads the environment and the configuration directory the session was
  // assembled from, so a switch of model finds the same settings the run started with.
  run.env = cache.env;
  if (run.session->choice.config_dir) run.config_dir = run.session->choice.config_dir->string();
  // A prompt and a goal slice move along the limits switch and the settings' fallback chain
  // at a usage limit, as a print run does. The switch is made on whatever backend the run holds
  // then: session.choice.model may have replaced it.
  std::optional<core::LimitSwitch> limit_switch;
  if (run.backend && !options.replay) {
    const platform::EnvLookup& env = core::process_env();
    limit_switch = build_limit_switch(prepared->setup.settings, *run.session, env);
    run.usage_limit = [&run, &limit_switch,
                       resolver = run_backend_resolver(options, prepared->setup.account, env)](
                          core::AgentSession& s, const core::LimitFailure& failure,
                          const std::function<void(std::string_view)>& notify) {
      if (!run.backend) return false;
      RunLimitSession live(s, *run.backend, resolver);
      return core::handle_usage_limit(*limit_switch, live, failure, notify,
                                      core::now_millis() / 1000);
    };
  }
  auto served = rpc::run_rpc_server(run, streams);
  if (prepared->setup.crew) close_workflow_runs(*prepared->setup.crew);
  if (interrupt_count() != 0) {
    print_error(core::translate("interrupted: the turn was cancelled and its commands stopped"));
    return kExitInterrupted;
  }
  if (!served) {
    // A client that closed its end of the output has gone: nothing to tell.
    if (served.error().kind != rpc::StreamError::Kind::PeerGone)
      print_error(fmt::format(fmt::runtime(core::translate("RPC interrupted: {}")),
                              served.error().message));
    return kExitFailed;
  }
  return kExitOk;
}

}  // namespace vx::cli
