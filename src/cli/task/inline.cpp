// A subagent run in the parent's process, as declared in cli/task/calls.h.
// The run reads its environment only through its pairs laid over the process's, and its
// session, backend and tools watch the run's own cancel flag instead of the process's
// interrupt flag, so several runs and the parent never disturb one another.
#include <filesystem>

#include "cli/front/event_printer.h"
#include "cli/front/print_mode.h"
#include "cli/restart/restart.h"
#include "cli/run/jobs.h"
#include "cli/run/opening.h"
#include "cli/run/prepare.h"
#include "cli/run/prompt_input.h"
#include "cli/run/session_run.h"
#include "cli/run/session_setup.h"
#include "cli/task/calls.h"
#include "cli/task/relay.h"
#include "cli/task/workflow_run.h"
#include "core/crew/task_tool.h"
#include "core/env.h"
#include "platform/env.h"
#include "platform/files.h"

namespace vx::cli {
namespace {

// Keeps the bytes and hands on every complete line.
class LineSink final : public PrinterSink {
 public:
  explicit LineSink(std::function<void(std::string_view)> line) : line_(std::move(line)) {}
  ~LineSink() override {
    if (!pending_.empty()) line_(pending_);
  }
  void write(std::string_view bytes) override {
    size_t from = pending_.size();
    pending_.append(bytes);
    size_t start = 0;
    for (size_t lf; (lf = pending_.find('\n', from)) != std::string::npos; from = start = lf + 1)
      line_(std::string_view(pending_).substr(start, lf - start));
    pending_.erase(0, start);
  }
  void flush() override {}

 private:
  std::function<void(std::string_view)> line_;
  std::string pending_;
};

// An in-process subagent's asker: its questions go straight to the parent's.
class InlineAskRelay final : public core::permit::PermissionAsker {
 public:
  InlineAskRelay(std::shared_ptr<core::permit::AskerSlot> slot, platform::CancelFlag cancel)
      : slot_(std::move(slot)), cancel_(std::move(cancel)) {}
  core::permit::PermissionAnswer ask(const core::permit::PermissionAsk& q) override {
    return relay_ask_to_parent(slot_.get(), q, [this] { return cancel_.is_set(); });
  }
  bool has_human() override { return slot_->has_human(); }

 private:
  std::shared_ptr<core::permit::AskerSlot> slot_;
  platform::CancelFlag cancel_;
};

}  // namespace

int run_inline_subagent(InlineRun r) {
  EventPrinter printer(std::make_unique<LineSink>(std::move(r.line)), true, false);
  const CliOptions& options = r.options;
  // Not owned: the process's lookup outlives every run.
  const std::shared_ptr<const platform::EnvLookup> base(std::shared_ptr<void>(),
                                                        &core::process_env());
  const core::SubagentEnv env(std::move(r.env), base);
  const std::string cwd = platform::current_dir_or_dot();
  auto refuse = [&](std::string_view sentence) {
    printer.print_error(sentence);
    return 2;
  };
  auto prompt = collect_prompt_input(options, env, cwd, -1);
  if (!prompt) return refuse(prompt.error());
  AuthStoreCache cache(env);
  auto opened = open_run_session(options, cache, env, cwd);
  if (!opened) return refuse(opened.error());
  SessionSetup& setup = opened->setup;
  core::AgentSession& session = *setup.session;
  if (setup.startup_notice) printer.print_note(*setup.startup_notice);
  auto goal = goal_of_run(options, opened->resumed ? &opened->resumed->loaded : nullptr,
                          setup.settings);
  if (!goal) return refuse(goal.error());
  auto backend = open_first_backend(options, setup, cache);
  if (!backend) return refuse(backend.error());

  // The run's own flag everywhere assembly put the process's.
  session.services.cancel = r.cancel;
  if (setup.tool_context) {
    setup.tool_context->cancel = r.cancel;
    setup.tool_context->child_env = r.child_env;
  }
  (*backend)->set_cancel_flag(r.cancel);
  session.services.queue = r.letters;
  if (core::permit::PermitState* permit = session.services.permit.get();
      permit != nullptr && r.asker_slot && r.asker_slot->has_human() &&
      (!permit->mode || permit->mode->effective() != core::PermissionMode::Yolo))
    core::permit::install_asker_in_slot(
        *permit, std::make_unique<InlineAskRelay>(r.asker_slot, r.cancel));
  std::unique_ptr<tools::JobTableOwner> jobs;
  if (setup.tool_context) jobs = new_job_table(session, *setup.tool_context);
  (*backend)->warm_up();
  const int status = run_print_mode(
      session, **backend, options, std::move(*prompt), printer, *goal ? &**goal : nullptr, nullptr,
      setup.compactor ? &*setup.compactor : nullptr, nullptr, setup.crew.get());
  if (setup.crew) close_workflow_runs(*setup.crew);
  printer.finish();
  // Every job the run left is stopped as the table goes.
  jobs.reset();
  return status;
}

bool runs_in_process(std::string_view program, std::string_view cwd) {
  if (platform::process_env_var("VEXMOOR_TASK_PROCESS") == std::optional<std::string>("1"))
    return false;
  if (platform::process_env_var("VEXMOOR_TASK_INLINE") != std::optional<std::string>("1"))
    return false;
  auto self = own_program_path();
  if (!self || std::filesystem::path(*self) != std::filesystem::path(program)) return false;
  if (cwd.empty()) return true;
  std::error_code ec;
  const std::filesystem::path here = std::filesystem::current_path(ec);
  return !ec && here == std::filesystem::path(cwd);
}

}  // namespace vx::cli
