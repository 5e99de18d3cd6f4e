// The one-shot front end. Everything it writes goes through the printer on
// this thread; side notes go to standard error in text mode.
#include "cli/front/print_mode.h"

#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <variant>
#include <vector>

#include "ai/backend.h"
#include "cli/exit_status.h"
#include "cli/front/interrupt.h"
#include "cli/restart/fold_log.h"
#include "cli/run/limits.h"
#include "cli/run/opening.h"
#include "cli/run/output.h"
#include "cli/run/prepare.h"
#include "cli/run/session_run.h"
#include "cli/run/session_setup.h"
#include "cli/std_writes.h"
#include "cli/task/workflow_run.h"
#include "core/accounts/account.h"
#include "core/attach.h"
#include "core/crew/crew.h"
#include "core/env.h"
#include "core/event_json.h"
#include "core/goal/goal.h"
#include "core/goal/log.h"
#include "core/goal/run.h"
#include "core/lang/lang.h"
#include "core/providers/extra.h"
#include "core/session/store.h"
#include "core/toolset/services.h"
#include "core/turn/agent.h"
#include "core/turn/fold_request.h"
#include "core/turn/limit_rerun.h"
#include "core/turn/request/model_retry.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/text/text.h"
#include "platform/text/unicode_space.h"
#include "tools/shell/job_tools.h"
#include "tools/shell/jobs.h"

namespace vx::cli {
namespace {

uint8_t exit_status_of(const RunError& error) {
  return error.kind == RunError::Kind::SignIn ? kExitSignIn : kExitFailed;
}

void side_note(EventPrinter& printer, std::string_view text) {
  if (printer.json()) {
    printer.print_note(text);
    return;
  }
  print_error(platform::terminal_safe_text(text).view());
}

// Jobs still running when the run ends go with it. The model was told it would hear of
// their end, which it never will: the person hears instead which were stopped.
void stop_jobs_at_exit(EventPrinter& printer, tools::JobTableOwner* owner) {
  if (owner == nullptr || !owner->table()) return;
  tools::JobTable& table = *owner->table();
  std::vector<tools::JobSnapshot> running;
  for (const uint32_t id : tools::job_ids(table))
    if (auto job = tools::job_snapshot(table, id); job && !job->ended) running.push_back(*job);
  if (running.empty()) return;
  tools::stop_all_jobs(table);
  for (const tools::JobSnapshot& job : running)
    side_note(printer,
              fmt::format("job {} ({}) was still running when the run ended: it was stopped",
                          job.id, tools::command_label(job.command)));
}

// The todo list as the log records it; the recorded one when the session has no list.
std::string todo_snapshot(core::AgentSession& s, const core::session::SessionRecorder& recorder) {
  return s.services.todo_list ? s.services.todo_list->steps_json() : recorder.recorded_todo;
}

// Lines from workflow runs, queued by the crew's listener on the runs' threads.
struct RunNotices {
  std::shared_ptr<std::mutex> mu = std::make_shared<std::mutex>();
  std::shared_ptr<std::vector<std::string>> lines =
      std::make_shared<std::vector<std::string>>();  // guarded by *mu

  void drain(const std::function<void(const std::string&)>& print) {
    std::vector<std::string> taken;
    {
      std::lock_guard lock(*mu);
      taken.swap(*lines);
    }
    for (const std::string& line : taken) print(line);
  }
};

void listen_for_run_notices(core::CrewRegistry& crew, const RunNotices& notices) {
  std::lock_guard lock(crew.listener_mu);
  crew.listener = [mu = notices.mu, lines = notices.lines](const core::CrewMessage& m) {
    // A step's status line is printed as it changes; its clearing is not.
    const bool status = m.kind == core::CrewMessage::Kind::Status && !m.text.empty();
    if (m.kind != core::CrewMessage::Kind::Notice && !status) return;
    std::lock_guard lock(*mu);
    lines->push_back(status ? m.name + ": " + m.text : m.text);
  };
}

// One run of the front end: what its turns, its folds and its closing lines share.
class PrintRun {
 public:
  PrintRun(core::AgentSession& session, ai::BackendRecord& backend, const CliOptions& options,
           EventPrinter& printer, core::session::SessionRecorder* recorder,
           const core::CompactorConnection* compactor, RunLimits* limits, core::CrewRegistry* crew)
      : session(session),
        backend(backend),
        options(options),
        printer(printer),
        recorder(recorder),
        compactor(compactor),
        limits(limits),
        crew(crew),
        out{.printer = printer, .verbose = options.verbose} {}

  void note_prompt(const PromptInput& prompt);
  void prepare_turns();
  uint8_t run_goal(PromptInput prompt, core::session::GoalState& goal);
  uint8_t run_single_turn(PromptInput prompt);
  core::session::Signature print_signature(std::chrono::steady_clock::duration took);
  void write_log(const core::session::Signature& sig);

 private:
  bool fold(std::optional<uint64_t> percent);
  void print_notices();

  core::AgentSession& session;
  ai::BackendRecord& backend;
  const CliOptions& options;
  EventPrinter& printer;
  core::session::SessionRecorder* const recorder;
  const core::CompactorConnection* const compactor;
  RunLimits* const limits;
  core::CrewRegistry* const crew;
  RunOutput out;
  core::session::PricedUsage totals;
  const core::TurnEventSink sink = [this](const core::TurnEvent& e) {
    // A level the provider refused changes the session's level within the turn: what the log
    // records next names the level the answer came from.
    if (recorder != nullptr) note_session_choice(*recorder, session);
    run_sink(out, totals, recorder, e);
  };
  std::optional<LogFoldRecorder> fold_log;
  uint32_t folds = 0;
  RunNotices run_notices;
  core::UsageLimitHook on_limit;
};

void PrintRun::note_prompt(const PromptInput& prompt) {
  for (const std::string& path : prompt.paths_left_as_text)
    side_note(printer, fmt::format("{} (not attached: the path went to the model as text)", path));
  for (const ai::ContentItem& item : prompt.attachments) {
    if (printer.json()) {
      printer.print_json_line(
          [&](json::JsonWriter& w) { (void)core::encode_attachment_event(w, item); });
    } else if (options.verbose) {
      if (auto about = core::describe_attachment_block(item))
        printer.print_note(fmt::format("attachment {} — {}", item.name, *about));
    }
  }
}

// A turn that filled the window asks for a fold and goes on from the
// folded history; a second fold in one run switches automatic folding off
// first, so a history that will not shrink cannot loop.
bool PrintRun::fold(std::optional<uint64_t> percent) {
  if (++folds >= 2) session.request.context_window.compact_at = 0;
  // Made at each fold: a usage limit may have moved the session to another model.
  core::BackendFoldWriter writer(backend, session.choice.model, session.choice.account);
  return compact_for_print(out, session, writer, fold_log ? &*fold_log : nullptr, percent, totals,
                           compactor);
}

void PrintRun::prepare_turns() {
  if (recorder != nullptr) fold_log.emplace(*recorder, session);
  // The lines a workflow run has for the person arrive on its thread; they are printed here.
  if (crew != nullptr) listen_for_run_notices(*crew, run_notices);

  // The answer reached the output as it streamed; the outcome need not carry it.
  session.request.answer_wanted = false;

  // The turn folds a history that passes the window before it sends it, and once after the
  // provider refused a request for its size; the fold is this run's, with its log and words.
  session.services.fold_history = [this](core::AgentSession&, std::optional<uint64_t> percent) {
    return fold(percent);
  };

  // Goal turns and the single turn alike move along the switch at a usage limit.
  if (limits != nullptr) {
    on_limit = [this](core::AgentSession&, const core::LimitFailure& failure) {
      return usage_limit(out, &limits->limit_switch, limits->session, failure, recorder,
                         session.choice.effort);
    };
  }
}

void PrintRun::print_notices() {
  printer.finish();
  for (const std::string& note : session.conversation.notices) side_note(printer, note);
  session.conversation.notices.clear();
}

uint8_t PrintRun::run_goal(PromptInput prompt, core::session::GoalState& goal) {
  const bool resumed = platform::trim_unicode_space_lenient(options.goal.value_or("")) == "resume";
  const std::string_view form =
      resumed ? core::translate("goal resumed · {} · {}") : core::translate("goal set · {} · {}");
  printer.print_goal(
      [&](json::JsonWriter& w) {
        if (resumed)
          core::write_goal_resumed_event(goal, w);
        else
          core::write_goal_set_event(goal, w);
      },
      fmt::format(fmt::runtime(form), core::first_line(goal.text),
                  core::format_goal_ceilings(goal)));

  core::GoalTurnHooks hooks;
  hooks.sink = sink;
  hooks.on_judged = [&](const core::session::GoalRound& check, const core::session::GoalState&) {
    goal_status(out, check);
  };
  // Each judged turn goes into the session log and goal.log as it ends, so
  // an interrupted run keeps what its goal learned.
  hooks.after_turn = [&](const core::session::GoalState& now) {
    if (recorder != nullptr)
      (void)core::goal_log_write(*recorder, session.conversation.history,
                                 todo_snapshot(session, *recorder), now);
  };
  hooks.on_compact = [&](core::AgentSession&, int64_t request) {
    return fold(request < 0 ? std::nullopt
                            : std::optional<uint64_t>(static_cast<uint64_t>(request)));
  };
  hooks.on_usage_limit = on_limit;
  // No turn budget of its own: the goal's ceilings end the run.
  core::run_goal_turns(session, backend, goal,
                       core::GoalPrompt{std::move(prompt.prompt), std::move(prompt.attachments)},
                       UINT32_MAX, hooks);
  print_notices();
  printer.print_goal([&](json::JsonWriter& w) { core::write_goal_event(goal, w); },
                     core::format_goal_end_line(goal));
  if (goal.state == core::session::GoalRunState::Met) return kExitOk;
  if (goal.state != core::session::GoalRunState::Running &&
      goal.stop == core::session::GoalStopKind::Error) {
    const RunError error = run_error_of(goal.reason);
    report_run_error(out, session.choice.account, error);
    return exit_status_of(error);
  }
  return kExitGoalNotMet;
}

uint8_t PrintRun::run_single_turn(PromptInput prompt) {
  core::LimitedTurn turn{on_limit};
  core::TurnOutcome outcome = core::run_turn_past_limits(session, backend, std::move(prompt.prompt),
                                                         std::move(prompt.attachments), sink, turn);
  const auto fold_while_due = [&] {
    while (outcome && !session.cancelled() && session.request.compaction_due) {
      session.request.compaction_due = false;
      const uint64_t percent = session.request.compaction_percent;
      (void)fold(percent > 0 ? std::optional<uint64_t>(percent) : std::nullopt);
      outcome = core::run_turn_past_limits(session, backend, std::string(), {}, sink, turn);
    }
  };
  fold_while_due();
  // A workflow the turn started runs on after it; the one-shot run waits for it, so that
  // nothing is cut off at the exit, and lets the model read its end note.
  const auto given_up = [&] { return session.cancelled() || interrupt_count() != 0; };
  // A summary is several lines; the text form writes each as a side note of its own.
  const auto print_run_line = [&](const std::string& text) {
    if (printer.json()) return side_note(printer, text);
    std::string_view rest = text;
    for (size_t nl; (nl = rest.find('\n')) != std::string_view::npos; rest.remove_prefix(nl + 1))
      side_note(printer, rest.substr(0, nl));
    side_note(printer, rest);
  };
  while (crew != nullptr && outcome && !given_up()) {
    if (crew->workflow_runs.load() == 0 && crew->note_count.load() == 0) break;
    printer.finish();
    const bool ended = wait_for_workflow_runs(*crew, [&] {
      run_notices.drain(print_run_line);
      return given_up();
    });
    run_notices.drain(print_run_line);
    if (!ended || crew->note_count.load() == 0) break;
    outcome = core::run_turn_past_limits(session, backend, std::string(), {}, sink, turn);
    fold_while_due();
  }
  print_notices();
  if (!outcome) {
    const RunError error = run_error_of(core::fmt_turn_failure(outcome.error()));
    report_run_error(out, session.choice.account, error);
    return exit_status_of(error);
  }
  return kExitOk;
}

// The run's spend: a JSON line, or a line on a terminal's standard error.
core::session::Signature PrintRun::print_signature(std::chrono::steady_clock::duration took) {
  core::session::Signature sig = core::session::new_signature(session_model_label(session));
  // The level in force: the one the requests carried, after any the provider refused.
  if (!sig.by.empty()) sig.by.front().effort = core::session_effort(session);
  sig.ms = took.count() > 0
               ? static_cast<uint64_t>(
                     std::chrono::duration_cast<std::chrono::milliseconds>(took).count())
               : 0;
  sig.input = totals.input;
  sig.output = totals.output;
  sig.thinking = totals.thinking;
  sig.cost = totals.cost;
  sig.cost_partial = totals.cost_partial;
  if (printer.json()) {
    printer.print_signature(sig);
  } else if (totals.input + totals.output > 0 && ::isatty(STDERR_FILENO) == 1) {
    print_error(core::session::format_signature_line(sig));
  }
  return sig;
}

// A goal run's log is written by the caller with the goal's final state.
void PrintRun::write_log(const core::session::Signature& sig) {
  if (recorder != nullptr && (totals.input + totals.output > 0 || totals.cost)) {
    if (core::goal_log_write(*recorder, session.conversation.history,
                             todo_snapshot(session, *recorder), std::nullopt))
      (void)core::session::queue_journal_record(*recorder, sig);
  }
}

}  // namespace

uint8_t run_print_mode(core::AgentSession& session, ai::BackendRecord& backend,
                       const CliOptions& options, PromptInput prompt, EventPrinter& printer,
                       core::session::GoalState* goal, core::session::SessionRecorder* recorder,
                       const core::CompactorConnection* compactor, RunLimits* limits,
                       core::CrewRegistry* crew) {
  if (recorder != nullptr) note_session_choice(*recorder, session);
  PrintRun run(session, backend, options, printer, recorder, compactor, limits, crew);
  run.note_prompt(prompt);
  const auto start = std::chrono::steady_clock::now();
  run.prepare_turns();
  const uint8_t status = goal != nullptr ? run.run_goal(std::move(prompt), *goal)
                                         : run.run_single_turn(std::move(prompt));
  // The fold belongs to this run, which ends here; the session may outlive it.
  session.services.fold_history = nullptr;
  const core::session::Signature sig =
      run.print_signature(std::chrono::steady_clock::now() - start);
  if (goal == nullptr) run.write_log(sig);
  return status;
}

int run_print_command(CliOptions options) {
  auto from_stdin = read_prompt_from_stdin(options);
  install_interrupt_handlers();
  EventPrinter printer(stdout_sink(), options.json, ::isatty(STDOUT_FILENO) == 1);
  // From here on everything the person reads goes through the printer.
  auto refuse = [&](std::string_view sentence) {
    printer.print_error(sentence);
    return kExitUsage;
  };
  if (!from_stdin) return refuse(from_stdin.error());
  const platform::EnvLookup& env = core::process_env();
  const std::string cwd = platform::current_dir_or_dot();
  auto occupancy = register_checkout_occupancy(cwd, env);
  auto prompt = collect_prompt_input(options, env, cwd);
  if (!prompt) return refuse(prompt.error());
  AuthStoreCache cache(env);
  auto opened = open_run_session(options, cache, env, cwd);
  if (!opened) return refuse(opened.error());
  SessionSetup& setup = opened->setup;
  core::AgentSession& session = *setup.session;
  for (const std::string& notice : start_notices(setup)) side_note(printer, notice);

  // The goal reads the continued log's state before the session takes it over.
  auto goal =
      goal_of_run(options, opened->resumed ? &opened->resumed->loaded : nullptr, setup.settings);
  if (!goal) return refuse(goal.error());
  std::optional<RunLog> log = open_run_log(*opened, options, env, cwd);

  auto backend = open_first_backend(options, setup, cache);
  if (!backend) return refuse(backend.error());
  PreparedRun run{std::move(occupancy), std::move(setup), std::move(*backend), cwd};
  arm_interrupts(run);
  start_print_run(run, options, env);
  core::session::SessionRecorder* recorder = log ? &log->recorder : nullptr;
  // A replayed run has no provider to move to.
  std::optional<core::LimitSwitch> limit_switch;
  std::optional<RunLimitSession> limit_session;
  std::optional<RunLimits> limits;
  if (!options.replay) {
    limit_switch = build_limit_switch(run.setup.settings, session, env);
    limit_session.emplace(session, *run.backend,
                          run_backend_resolver(options, run.setup.account, env));
    limits.emplace(RunLimits{*limit_switch, *limit_session});
  }
  const int status = run_print_mode(session, *run.backend, options, std::move(*prompt), printer,
                                    *goal ? &**goal : nullptr, recorder,
                                    run.setup.compactor ? &*run.setup.compactor : nullptr,
                                    limits ? &*limits : nullptr, run.setup.crew.get());
  stop_jobs_at_exit(printer, run.jobs.get());
  if (run.setup.crew) close_workflow_runs(*run.setup.crew);
  if (recorder != nullptr) {
    if (auto kept = record_run_schedules(run.setup.schedules.get(), *recorder); !kept)
      printer.print_error(fmt::format(
          fmt::runtime(core::translate("the session was not written: {}")), kept.error()));
    auto finished = core::goal_log_write(*recorder, session.conversation.history,
                                         todo_snapshot(session, *recorder), *goal);
    if (finished) finished = core::session::finish_session(*recorder);
    if (!finished)
      printer.print_error(core::session::unfinished_log_note(*recorder, finished.error()));
    core::session::close_recorder(*recorder);
  }
  if (interrupt_count() != 0) {
    printer.print_error(
        core::translate("interrupted: the turn was cancelled and its commands stopped"));
    return kExitInterrupted;
  }
  return status;
}

}  // namespace vx::cli
