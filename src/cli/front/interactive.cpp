#include "cli/front/interactive.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <memory>
#include <utility>

#include "ai/transport/session.h"
#include "cli/codex_context/settings.h"
#include "cli/commands/site_update.h"
#include "cli/exit_status.h"
#include "cli/front/interrupt.h"
#include "cli/restart/fold_log.h"
#include "cli/restart/handoff.h"
#include "cli/restart/restart.h"
#include "cli/run/backend_open.h"
#include "cli/run/jobs.h"
#include "cli/run/limits.h"
#include "cli/run/opening.h"
#include "cli/run/prepare.h"
#include "cli/run/session_run.h"
#include "cli/run/session_setup.h"
#include "cli/run/tui_services.h"
#include "cli/run/worker_hooks.h"
#include "cli/std_writes.h"
#include "cli/task/advisor.h"
#include "cli/task/workflow_run.h"
#include "core/claude_code/turn.h"
#include "core/crew/crew.h"
#include "core/env.h"
#include "core/lang/lang.h"
#include "core/turn/fold_request.h"
#include "core/update/install.h"
#include "platform/files.h"
#include "platform/text/text.h"
#include "tools/books/store.h"
#include "tools/restart_record.h"
#include "tui/host/host.h"

namespace vx::cli {
namespace {

// auth.json's device, inode, size and change time in nanoseconds; all 0 when
// there is none.
std::array<std::uint64_t, 4> auth_file_stamp(const platform::EnvLookup& env) {
  const auto dir = platform::config_dir(env);
  struct stat st {};
  if (!dir || ::stat((*dir / "auth.json").c_str(), &st) != 0) return {};
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
          static_cast<std::uint64_t>(st.st_size),
          static_cast<std::uint64_t>(st.st_ctim.tv_sec) * 1'000'000'000u +
              static_cast<std::uint64_t>(st.st_ctim.tv_nsec)};
}

// The session's backend slot for the worker: the run's first backend, and a
// new one whenever the session moves to another model or account.
class RunWorkerModel final : public core::WorkerModel {
 public:
  RunWorkerModel(RunPicks picks, AuthStoreCache& cache, const core::AgentSession& s,
                 std::unique_ptr<ai::BackendRecord> backend, std::string absent)
      : picks_(std::move(picks)),
        cache_(cache),
        session_(s),
        backend_(std::move(backend)),
        absent_(std::move(absent)),
        auth_stamp_(auth_file_stamp(*cache.env)) {}

  ai::ModelBackend* backend() override {
    return replaced_ ? replaced_.get() : static_cast<ai::ModelBackend*>(backend_.get());
  }
  std::string absent_reason() const override { return absent_; }
  std::expected<void, std::string> switch_model(core::AgentSession& s,
                                                const core::ModelChoice& choice) override {
    // Accounts saved since the store was read (another shell's login, the
    // key form of the accounts window) are usable without a restart.
    if (auto now = auth_file_stamp(*cache_.env); now != auth_stamp_) {
      auth_stamp_ = now;
      cache_.loaded = false;
    }
    auto made = rebuild_session_backend(picks_, cache_, s, choice);
    if (!made) return std::unexpected(made.error());
    backend_ = std::move(made->backend);
    backend_->set_cancel_flag(cancel_flag());
    replaced_.reset();
    return {};
  }
  void replace_backend(std::shared_ptr<ai::ModelBackend> backend) override {
    backend->set_cancel_flag(cancel_flag());
    replaced_ = std::move(backend);
    backend_.reset();
  }
  void refresh_credential() override {
    if (!backend_) return;
    (void)core::claude_code::refresh_claude_sign_in(*backend_);
    if (auto* http = std::get_if<ai::HttpApiBackend>(&backend_->variant()))
      if (auto* session = dynamic_cast<ai::HttpSession*>(http->session.get()))
        (void)session->refresh_session_token();
  }
  core::FoldWriter* fold_writer() override {
    // A backend handed over whole writes the summary when it can send a
    // request of its own.
    ai::AuxModelBackend* aux =
        replaced_ ? dynamic_cast<ai::AuxModelBackend*>(replaced_.get()) : backend_.get();
    if (!aux) return nullptr;
    // Made for the model the session is on now: a switch may have moved it.
    writer_.emplace(*aux, session_.choice.model, session_.choice.account);
    return &*writer_;
  }

 private:
  const RunPicks picks_;
  AuthStoreCache& cache_;
  const core::AgentSession& session_;
  std::unique_ptr<ai::BackendRecord> backend_;
  std::shared_ptr<ai::ModelBackend> replaced_;  // a backend handed over whole
  std::string absent_;
  std::optional<core::BackendFoldWriter> writer_;
  std::array<std::uint64_t, 4> auth_stamp_;  // auth.json as the cache last read it
};

// The model is named and only its key is missing: no stored credential, no
// key variable, no custom address standing in for one. An outside program
// signs in inside itself, and `env` takes its key from the shell alone.
bool only_key_missing(const CliOptions& options, const ResolvedAccount& account,
                      AuthStoreCache& cache) {
  if (!account.model || !account.row || account.row->sign_in == core::SignInKind::OutsideProgram ||
      account.account.alias == "env")
    return false;
  if (!account.account.alias && base_override(options, *cache.env)) return false;
  return !resolve_account_credential(*account.row, account.account, cache);
}

// Why the session cannot reach its model when only the key is missing, with
// the ways to sign in from inside it: "/accounts or " before each
// `vexmoor login …`, and the note that Enter opens the sign-in.
std::string sign_in_offer_text(std::string_view sentence) {
  constexpr std::string_view kSignIn = "sign in with ";
  constexpr std::string_view kLogin = "`vexmoor login";
  std::string out;
  std::size_t from = 0;
  for (std::size_t at = sentence.find(kSignIn); at != std::string_view::npos;
       at = sentence.find(kSignIn, at + 1)) {
    const std::size_t after = at + kSignIn.size();
    if (sentence.substr(after).starts_with(kLogin)) {
      out += sentence.substr(from, after - from);
      out += "/accounts or ";
      from = after;
    }
  }
  out += sentence.substr(from);
  return out + " \u00b7 Enter here opens the sign-in form";
}

// Why no model can be reached replaces the assembly's own note; the
// session starts all the same and says it at once. When only the key is
// missing, Enter on the empty line opens the account's sign-in.
struct StartNotice {
  std::optional<std::string> notice;
  std::optional<std::string> sign_in_account;
};
StartNotice start_notice(
    const CliOptions& options, const SessionSetup& assembled,
    const std::expected<std::unique_ptr<ai::BackendRecord>, std::string>& backend,
    AuthStoreCache& cache) {
  StartNotice start{assembled.startup_notice, std::nullopt};
  if (!backend) {
    start.notice = backend.error();
    if (only_key_missing(options, assembled.account, cache)) {
      start.notice = sign_in_offer_text(*start.notice);
      start.sign_in_account = assembled.account.account.text();
    }
  }
  return start;
}

// What the assembly made that the interface shows and drives: the jobs, the schedules, the
// MCP servers, the tools' context, the crew and the books.
void give_stack_assembly(tui::SessionStackRun& stack, PreparedRun& run) {
  if (run.jobs) stack.jobs = run.jobs->table();
  stack.schedules = run.setup.schedules;
  if (run.setup.mcp) {
    stack.mcp_status = run.setup.mcp->status;
    for (const auto& [name, summary] : run.setup.mcp->summaries) {
      stack.mcp_names.push_back(name);
      stack.mcp_summaries.push_back(summary);
    }
    stack.mcp_restart = run.setup.mcp->restart;
  }
  if (run.jobs && run.setup.tool_context) {
    platform::CancelFlag background;
    run.setup.tool_context->background_request = background;
    stack.background_switch = background;
  }
}

// The worker's context: the limits switch, the switch record, the fold recorder and the
// compactor, the schedules, the cancel flag and the hooks.
void give_stack_worker(tui::SessionStackRun& stack, PreparedRun& run, const CliOptions& options,
                       const platform::EnvLookup& env, LogFoldRecorder* fold_log) {
  core::AgentSession& session = *run.setup.session;
  if (!options.replay) stack.worker.fallback = build_limit_switch(run.setup.settings, session, env);
  // The session's own switch record; the interface hands it the configuration
  // to switch by with the turns.
  stack.worker.switches = std::make_shared<core::SwitchShared>();
  // A switch reads the catalogues there: a target's fresh model list is not asked for again.
  stack.worker.config_dir = session.choice.config_dir;
  stack.worker.fold_recorder = fold_log;
  stack.worker.compactor = run.setup.compactor ? &*run.setup.compactor : nullptr;
  // The worker keeps the log's schedule records in step with the list.
  stack.worker.schedules = run.setup.schedules.get();
  if (session.services.cancel) stack.worker.cancel = *session.services.cancel;
  install_worker_hooks(stack.worker, run.setup.tool_context.get());
}

// How the plan sheet starts a workflow, and the stop, run again, walk on and news of its runs.
void give_stack_workflows(tui::SessionStackRun& stack, const SessionSetup& setup) {
  if (setup.workflow_tool)
    stack.start_workflow = [tool = setup.workflow_tool](core::workflow::WorkflowPlan plan,
                                                        std::string task, std::string model,
                                                        std::optional<ai::EffortLevel> effort,
                                                        bool no_cache) {
      return tool->start_plan(std::move(plan), std::move(task), std::move(model), effort, no_cache);
    };
  if (setup.workflow_tool) {
    const auto tool = setup.workflow_tool;
    tui::WorkflowControl& c = stack.workflow_control;
    c.stop = [tool](const std::string& label, const std::optional<std::string>& step) {
      return tool->stop_run(label, step);
    };
    c.again = [tool](const std::string& label, const std::string& step) {
      return tool->run_again(label, step);
    };
    c.unfinished = [tool]() -> std::optional<tui::UnfinishedRun> {
      auto u = tool->newest_unfinished();
      if (!u) return std::nullopt;
      return tui::UnfinishedRun{u->name, u->done, u->steps};
    };
    c.walk_on = [tool] { return tool->walk_on_saved(std::nullopt); };
    c.plan = [tool](std::string task, std::string model, std::optional<ai::EffortLevel> effort,
                    tui::WorkflowControl::PlanDone done) {
      return tool->plan_task(std::move(task), std::move(model), effort, std::move(done));
    };
    c.watch = [tool](std::function<void(const core::workflow::RunNews&)> sink) {
      tool->set_news_sink(std::move(sink));
    };
    c.questions = [tool](std::shared_ptr<core::QuestionAsker> asker) {
      tool->set_question_asker(std::move(asker));
    };
    c.agent_types = setup.agent_types;
  }
}

// The advisor of /ask runs as a subagent; without the means to start one there is none.
std::unique_ptr<SubagentSpawner> start_advisors(tui::SessionStackRun& stack,
                                                const SessionSetup& setup) {
  std::unique_ptr<SubagentSpawner> advisors;
  if (setup.subagent_launch) {
    auto runner = std::make_shared<ProcessSubagentRunner>(
        *setup.subagent_launch, setup.agent_types, setup.crew, parent_of_session(*setup.session));
    advisors = std::make_unique<SubagentSpawner>(std::move(runner));
    stack.worker.spawn_advice = [spawner = advisors.get()](core::AdviceLaunch launch) {
      return spawner->spawn_subagent_thread(std::move(launch));
    };
  }
  return advisors;
}

// After the session: a restart, in place or in a worktree, or the farewell.
int after_session(tui::InteractiveExit ended, const CliOptions& options,
                  const platform::EnvLookup& env, const std::string& build_label,
                  const PreparedRun& run) {
  if (ended.restart) {
    RestartRun restart;
    restart.options = &options;
    restart.env = &env;
    restart.inline_mode = options.inline_mode;
    restart.from = build_label;
    if (run.jobs) restart.jobs = run.jobs->table();
    return restart_in_place(std::move(ended), restart);
  }
  write_stderr(interactive_farewell_text(ended.note, ended.session_id));
  // A supervisor that sent SIGTERM or SIGHUP learns the session ended on it,
  // after the orderly quit (MCP servers stopped, log finished, terminal back).
  if (ended.signal > 0) return kExitBySignal + ended.signal;
  return kExitOk;
}

}  // namespace

std::string interactive_unavailable_text(std::string_view reason) {
  return fmt::format(fmt::runtime(core::translate(
                         "vexmoor: the interactive mode is unavailable ({}); use `vexmoor -p "
                         "\"prompt\"`")),
                     reason) +
         "\n";
}

int run_interactive_command(CliOptions options, std::string_view version, std::string_view stamp) {
  // Out of the environment before any thread starts or child is made.
  const std::optional<std::string> handoff_path = tools::take_handoff_path();
  // Before any thread starts: they all inherit the mask.
  tui::block_session_signals();
  const platform::EnvLookup& env = core::process_env();
  const std::string cwd = platform::current_dir_or_dot();
  auto refuse = [](std::string_view sentence) {
    print_error(sentence);
    return kExitUsage;
  };
  // The checkout's occupancy is the interface's start-up to check: it asks
  // the person when other sessions use the working copy.
  AuthStoreCache cache(env);
  auto opened = open_run_session(options, cache, env, cwd);
  if (!opened) return refuse(opened.error());
  core::AgentSession& session = *opened->setup.session;
  const bool continued = opened->resumed.has_value();
  std::optional<RunLog> log = open_run_log(*opened, options, env, cwd);
  auto assembled = &opened->setup;

  // A backend the account cannot give is no reason to refuse the session:
  // each turn says why there is none.
  auto backend = open_first_backend(options, *assembled, cache);
  if (!backend && options.replay) return refuse(backend.error());
  StartNotice start = start_notice(options, *assembled, backend, cache);
  PreparedRun run{std::nullopt, std::move(*assembled), nullptr, cwd};
  if (backend) run.backend = std::move(*backend);
  arm_interrupts(run);
  if (run.setup.tool_context) run.jobs = new_job_table(session, *run.setup.tool_context);
  core::session::SessionRecorder* recorder = log ? &log->recorder : nullptr;
  // A hand-off of another session only has its jobs stopped.
  std::optional<TakenHandoff> taken;
  if (handoff_path) taken = take_restart_handoff(session, options.resume, *handoff_path);

  // Every later pick opens its backend by the run's rules: --url serves the start account only.
  const RunPicks picks = run_picks(options, run.setup.account, env, run.backend.get());
  RunWorkerModel model(picks, cache, session, std::move(run.backend),
                       backend ? std::string() : std::move(backend.error()));
  std::optional<LogFoldRecorder> fold_log;
  if (recorder) fold_log.emplace(*recorder, session);

  tui::SessionStackRun stack;
  stack.session = &session;
  stack.model = &model;
  stack.recorder = recorder;
  stack.settings = &run.setup.settings;
  stack.settings_notice = run.setup.settings_notice;
  stack.full_screen = !options.inline_mode;
  stack.startup_notice = std::move(start.notice);
  stack.sign_in_account = std::move(start.sign_in_account);
  // A bare --resume: the picker instead of a session to continue.
  stack.resume_picker = options.resume && options.resume->empty();
  stack.version_line = std::string(version);
  const auto parsed_stamp = core::parse_build_stamp(stamp);
  const std::string build_label = parsed_stamp ? core::short_build_label(*parsed_stamp) : "";
  stack.build_label = build_label;
  stack.window_facts = [codex_env = capture_codex_home_env(env)](std::string_view account) {
    return read_codex_config(*codex_env, account);
  };
  stack.install_paths = core::install_paths_of(env, cwd);
  stack.running_stamp = parsed_stamp;
  stack.services = make_tui_services(
      env, sign_in_run_state(options, picks, session.choice.account, session.choice.model, env));
  stack.services.update_job = site_update_job(env, std::string(stamp));
  give_stack_assembly(stack, run);
  if (taken) stack.handoff = std::move(taken->record);
  stack.model_choice = session_model_label(session);
  if (session.tooling.project_root) stack.project_root = session.tooling.project_root->string();
  give_stack_worker(stack, run, options, env, fold_log ? &*fold_log : nullptr);
  stack.worker.continued = continued && recorder != nullptr;
  stack.tool_context = run.setup.tool_context;
  // A replayed run has no model to put a side question to.
  if (!options.replay)
    stack.side_backend = [picks, &env](std::string_view choice)
        -> std::expected<std::unique_ptr<ai::ModelBackend>, std::string> {
      auto opened = open_choice_backend(picks, env, choice);
      if (!opened) return std::unexpected(opened.error());
      return std::unique_ptr<ai::ModelBackend>(std::move(*opened));
    };

  stack.crew = run.setup.crew;
  stack.ultra = true;
  if (run.setup.books) {
    stack.books = run.setup.books;
    stack.books_refresh = [store = run.setup.books] {
      (void)tools::books::BooksStore::start_books_warm_up(store);
    };
  }
  stack.worker.crew = run.setup.crew;
  give_stack_workflows(stack, run.setup);
  // A continued session offers the run it left unfinished.
  if (run.setup.workflow_tool) stack.workflow_offer = continued && recorder != nullptr;
  std::unique_ptr<SubagentSpawner> advisors = start_advisors(stack, run.setup);

  auto ended = tui::run_session_stack(std::move(stack));
  // The session is over: background subagents stop and leave no notes, advisors stop.
  if (run.setup.crew) close_workflow_runs(*run.setup.crew);
  if (advisors) advisors->join_advisor_threads();
  if (!ended) {
    write_stderr(interactive_unavailable_text(ended.error()));
    return kExitUsage;
  }
  return after_session(std::move(*ended), options, env, build_label, run);
}

}  // namespace vx::cli
