// The run side of the `workflow` tool: the file read and checked, the run handed to a
// detached runner thread, agent steps started exactly as `task` starts its subagents.
#include "cli/task/workflow_run.h"

#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <thread>

#include "cli/run/services.h"
#include "core/providers/server_items.h"
#include "core/todo/record.h"
#include "core/todo/service.h"
#include "core/turn/question.h"
#include "core/workflow/ask.h"
#include "core/workflow/check.h"
#include "core/workflow/check_permit.h"
#include "core/workflow/isolate.h"
#include "core/workflow/record.h"
#include "core/workflow/replan.h"
#include "core/workflow/run.h"
#include "core/workflow/templates.h"
#include "json/json.h"
#include "platform/files.h"
#include "platform/text/unicode_space.h"
#include "platform/text/utf8.h"
#include "platform/thread.h"
#include "tools/goal_check.h"
#include "tools/shell/bash.h"

namespace vx::cli {
namespace {

namespace wf = core::workflow;

// The plan as the run sheet shows it: a step without a model of its own runs
// on its agent's model when the agent names one, and is shown with it.
std::shared_ptr<const wf::WorkflowPlan> plan_as_run(const wf::WorkflowPlan& plan,
                                                    const std::vector<core::AgentType>& types) {
  auto shown = std::make_shared<wf::WorkflowPlan>(plan);
  for (wf::WorkflowStep& s : shown->steps) {
    if (s.model || !wf::runs_a_model(s.kind)) continue;
    if (const std::string_view own = core::agent_type_model(types, s.agent); !own.empty())
      s.model = std::string(own);
  }
  return shown;
}

constexpr uint64_t kCheckOutputCap = 1048576;
constexpr auto kCheckTimeLimit = std::chrono::minutes(30);

// The part of a long check output worth a model's reading: the lines that name errors and
// the tail.
std::string check_digest(std::string_view output) {
  if (output.size() <= 4096) return platform::utf8_lossy(output);
  size_t cut = output.size() - 3072;
  while (cut < output.size() && (static_cast<unsigned char>(output[cut]) & 0xC0) == 0x80) ++cut;
  const std::string_view tail = platform::trim_unicode_space_end(output.substr(cut));
  std::string lines;
  for (std::string_view line : wf::workflow_lines(output.substr(0, cut))) {
    const bool wanted = line.find("error") != std::string_view::npos ||
                        line.find("FAILED") != std::string_view::npos ||
                        line.find("panicked") != std::string_view::npos ||
                        line.find("ERROR") != std::string_view::npos;
    if (!wanted) continue;
    if (lines.size() + line.size() + 1 >= 1024) break;
    lines += line;
    lines += '\n';
  }
  if (!lines.empty()) return platform::utf8_lossy(lines + "\xE2\x80\xA6\n" + std::string(tail));
  size_t from = output.size() - 4096;
  while (from < output.size() && (static_cast<unsigned char>(output[from]) & 0xC0) == 0x80) ++from;
  return platform::utf8_lossy(output.substr(from));
}

// The call's `walk_on` member, false when absent or not a boolean.
bool walk_on_asked(std::string_view arguments) {
  json::JsonCursor c(arguments);
  if (!json::json_begin_object(c)) return false;
  for (;;) {
    auto key = json::json_next_key(c);
    if (!key || !*key) return false;
    if (json::json_string_equals(**key, "walk_on")) {
      auto value = json::json_read_bool(c);
      return value && *value;
    }
    if (!json::json_skip_value(c)) return false;
  }
}

class ProcessStepRunner final : public wf::StepRunner {
 public:
  ProcessStepRunner(std::shared_ptr<ProcessSubagentRunner> runner,
                    std::shared_ptr<core::CrewRegistry> crew,
                    std::shared_ptr<core::todo::TodoListService> todo, std::string project_root,
                    std::function<bool()> stopped, wf::CheckPermitSetup permit)
      : runner_(std::move(runner)),
        crew_(std::move(crew)),
        todo_(std::move(todo)),
        root_(std::move(project_root)),
        stopped_(std::move(stopped)),
        permit_(std::move(permit)) {}

  wf::StepOutcome run_agent(const wf::StepLaunch& launch) override {
    if (!launch.isolate) return run_subagent(launch, {});
    return wf::run_isolated_step(root_, launch.name, [&](const std::filesystem::path& wt) {
      return run_subagent(launch, wt.string());
    });
  }

  // The planner is a `general` subagent like a step's, tied to no todo row.
  wf::StepOutcome run_planner(const wf::PlannerJob& job) override {
    wf::StepLaunch launch;
    launch.name = job.name;
    launch.title = job.title;
    launch.own_model = job.model;
    launch.effort = job.effort;
    launch.prompt = job.prompt;
    return run_subagent(launch, {});
  }

  // One subagent for the step, in `cwd` when given (an isolated step's worktree).
  wf::StepOutcome run_subagent(const wf::StepLaunch& launch, const std::string& cwd) {
    core::SubagentRequest request;
    request.subagent_type = launch.agent.empty() ? "general" : launch.agent;
    request.description = launch.title;
    request.prompt = launch.prompt;
    // A step that is a row of the session's todo list may break itself into sub-items there.
    std::optional<uint32_t> row;
    if (todo_ && !launch.id.empty())
      if (auto found = todo_->workflow_step_row(launch.id, launch.todo_step)) {
        row = found->first;
        request.prompt += fmt::format(
            "\n\n# Your step in the session's todo list\nThis step is #{0} of the todo list the "
            "person sees. You may break it into sub-items with your `todo` tool: your list shows "
            "under #{0}, so mark each one `doing` and `done` as you go; one you leave out is "
            "removed. Only your own sub-items change; the rest of the list is read-only for "
            "you:\n{1}",
            *row, found->second);
      }
    // The step's own model goes first; without one, its agent type's, else the
    // session's, as for a `task` subagent.
    request.own_model = launch.own_model.value_or("");
    const auto deadline = launch.deadline;
    // `/agents stop` reaches a step's subagent by its name, as it does a `task` subagent.
    const auto stop = [this, deadline, name = launch.name, id = launch.id] {
      return (stopped_ && stopped_()) || (crew_ && core::is_subagent_stopped(*crew_, name)) ||
             (step_stopped_ && step_stopped_(id)) ||
             (deadline && std::chrono::steady_clock::now() >= *deadline);
    };
    SubagentCommand command = runner_->command_for(request);
    for (const auto& [k, v] : launch.env) command.env.emplace_back(k, v);
    if (!cwd.empty()) command.cwd = cwd;
    std::vector<std::pair<uint32_t, uint32_t>> pairs;  // the subagent's ids and the session's
    // The interface lists the step's subagent like any other, by its name, and follows it.
    const auto tell = [&](core::CrewMessage m) {
      if (!crew_) return;
      m.name = launch.name;
      core::crew_send_if_listening(*crew_, m);
    };
    core::CrewMessage started;
    started.kind = core::CrewMessage::Kind::Started;
    started.type = request.subagent_type;
    started.title = launch.title;
    started.text = request.prompt;
    tell(std::move(started));
    // What the subagent said while it stays short: a step that runs out of time reports it.
    std::string said;
    const core::TurnEventSink relay = [&](const core::TurnEvent& e) {
      if (e.kind == core::TurnEventKind::Text && said.size() < 8192) said += e.text;
      if (e.kind == core::TurnEventKind::Todo) {
        if (!row) return;
        json::JsonCursor c(e.text);
        auto theirs = core::todo::read_todo_record(c);
        // The interface lays the session's list out again.
        if (!theirs || !todo_->mirror_substeps(*row, *theirs, pairs)) return;
      }
      core::CrewMessage m;
      m.event = e;
      tell(std::move(m));
    };
    core::ToolCallResult r = runner_->run_subagent_and_wait(std::move(command), stop, relay);
    // A stop reads "cancelled" from the subagent: past the step's own ceiling it ran out of
    // time; otherwise a person stopped it, in words the run loop and the model recognise (a
    // stopped step closing a loop must not start the loop's next round).
    if (r.is_error && r.text == kSubagentCancelled)
      r.text = deadline && std::chrono::steady_clock::now() >= *deadline &&
                       !(step_stopped_ && step_stopped_(launch.id))
                   ? task_timeout_note(launch.minutes, said)
                   : std::string(core::kStoppedByPerson);
    core::CrewMessage finished;
    finished.kind = core::CrewMessage::Kind::Finished;
    finished.text = r.text;
    finished.failed = r.is_error;
    tell(std::move(finished));
    return {!r.is_error, r.text};
  }

  // A check that fails because the person stopped it (its command cut short, or anything
  // else failing meanwhile) reads as stopped, so a loop it closes does not go round again.
  wf::StepOutcome run_check(const wf::StepLaunch& launch) override {
    wf::StepOutcome o = run_check_command(launch);
    if (!o.ok && step_stopped(launch.id)) o.text = std::string(wf::kCancelText);
    return o;
  }

  bool step_stopped(std::string_view id) const override {
    return (stopped_ && stopped_()) || (step_stopped_ && step_stopped_(id));
  }

  wf::StepOutcome run_check_command(const wf::StepLaunch& launch) {
    if (auto refusal = wf::check_command_refusal(permit_, launch.command))
      return {false, std::move(*refusal)};
    const auto limit = launch.deadline
                           ? std::max(std::chrono::steady_clock::duration::zero(),
                                      *launch.deadline - std::chrono::steady_clock::now())
                           : std::chrono::steady_clock::duration(kCheckTimeLimit);
    tools::RunLimits limits;
    limits.deadline = std::chrono::duration_cast<std::chrono::nanoseconds>(limit);
    limits.output_cap = kCheckOutputCap;
    tools::EnvPairs extra(launch.env.begin(), launch.env.end());
    // While the command says it stands in line for a build slot, that time is its queue's,
    // not its own, and does not count toward its limit.
    std::optional<tools::SlotWatch> watch;
    for (const auto& [k, v] : launch.env)
      if (k == "VEXMOOR_STEP_STATUS") {
        watch.emplace();
        watch->path = v;
      }
    const tools::PauseProbe pause = [&watch] {
      return watch && tools::poll_build_slot(*watch, std::chrono::steady_clock::now());
    };
    auto run = tools::run_shell_command(
        launch.command, root_, limits, [this, id = launch.id] { return step_stopped(id); }, extra,
        pause);
    std::chrono::nanoseconds queued{0};
    if (watch) {
      queued = watch->queued;
      const auto now = std::chrono::steady_clock::now();
      if (watch->waiting_since && now > *watch->waiting_since)
        queued += now - *watch->waiting_since;
    }
    const auto queued_ms = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(queued).count());
    if (!run) return {false, fmt::format("could not run `{}`: {}", launch.command, run.error())};
    std::string output = run->out;
    if (!run->err.empty()) {
      if (!output.empty() && !output.ends_with('\n')) output += '\n';
      output += run->err;
    }
    const std::string digest = check_digest(output);
    if (run->cancelled) return {false, fmt::format("`{}`: cancelled", launch.command), queued_ms};
    if (run->timed_out) {
      const uint64_t in_line = queued_ms / 1000;
      const std::string note =
          in_line >= 1 ? fmt::format(" ({}s in line for a build slot, not counted)", in_line)
                       : std::string();
      return {false,
              fmt::format("`{}`: timed out after {}s of running{}\n{}", launch.command,
                          std::chrono::duration_cast<std::chrono::seconds>(limit).count(), note,
                          digest),
              queued_ms};
    }
    if (!run->exited_normally)
      return {false, fmt::format("`{}`: killed by a signal\n{}", launch.command, digest),
              queued_ms};
    if (run->exit_code != 0)
      return {false, fmt::format("`{}`: exit code {}\n{}", launch.command, run->exit_code, digest),
              queued_ms};
    return {true, digest, queued_ms};
  }

  // The question in the screen's question dialog, headed by the step's title. A question
  // the person dismisses stops the whole run; one taken back because the step was stopped
  // stops only the step.
  wf::StepOutcome run_ask(const wf::StepLaunch& launch) override {
    const std::shared_ptr<core::QuestionAsker> asker = questions_ ? questions_() : nullptr;
    if (!asker) return StepRunner::run_ask(launch);
    auto choices = wf::ask_step_question(launch.prompt, launch.required);
    if (!choices) return {false, std::move(choices.error())};
    core::Question q;
    q.question = choices->question;
    q.header = launch.title;
    for (const auto& o : choices->options) q.options.push_back({o.label, o.description});
    const auto asked_to_stop = [&] { return step_stopped(launch.id); };
    const core::AskOutcome reply = asker->ask({q}, asked_to_stop);
    const wf::StepOutcome cancelled{false, std::string(wf::kCancelText)};
    // The cancel text on an ask step marks a dismissal, which stops the run; a step stopped
    // by itself fails alone, and the run goes on.
    const auto taken_back = [&]() -> wf::StepOutcome {
      if (stopped_ && stopped_()) return cancelled;
      return {false, std::string(kSubagentCancelled)};
    };
    switch (reply.kind) {
      case core::AskOutcomeKind::Nobody:
        return {false, reply.reason.empty() ? std::string("there is no screen") : reply.reason};
      case core::AskOutcomeKind::Cancelled:
        return taken_back();
      case core::AskOutcomeKind::Closed:
        if (asked_to_stop()) return taken_back();
        if (stop_run_) stop_run_();
        return cancelled;
      case core::AskOutcomeKind::Answered:
        break;
    }
    if (asked_to_stop()) return taken_back();
    if (reply.answers.size() > 1) return {false, "the question needs one answer"};
    if (reply.answers.empty() || !core::is_answered(reply.answers[0])) {
      if (stop_run_) stop_run_();
      return cancelled;
    }
    auto answer = wf::ask_step_answer(*choices, launch.required,
                                      {reply.answers[0].marked, reply.answers[0].own_text});
    if (!answer) return {false, std::move(answer.error())};
    return {true, std::move(*answer)};
  }

  // The person's stop of one step, by its id; may be empty.
  std::function<bool(std::string_view)> step_stopped_;
  // The person stops the whole run; may be empty.
  std::function<void()> stop_run_;
  // The screen's asker as it stands; none without a screen. May be empty.
  std::function<std::shared_ptr<core::QuestionAsker>()> questions_;

 private:
  std::shared_ptr<ProcessSubagentRunner> runner_;
  std::shared_ptr<core::CrewRegistry> crew_;
  std::shared_ptr<core::todo::TodoListService> todo_;
  std::string root_;
  std::function<bool()> stopped_;
  wf::CheckPermitSetup permit_;
};

void tell_crew(core::CrewRegistry* crew, core::CrewMessage::Kind kind, std::string text = {}) {
  if (crew == nullptr) return;
  core::CrewMessage m;
  m.kind = kind;
  m.text = std::move(text);
  core::crew_send_if_listening(*crew, m);
}

// The step at `pos` and every step that waits on it, directly or through others.
std::vector<bool> step_and_after(const std::vector<wf::WorkflowStep>& steps, size_t pos) {
  std::vector<bool> out(steps.size(), false);
  out[pos] = true;
  for (size_t i = 0; i < steps.size(); ++i)
    if (i != pos && wf::waits_for(steps, i, pos)) out[i] = true;
  return out;
}

}  // namespace

// One run as its runner thread and the interface's stop and run-again share it.
struct WorkflowToolProvider::RunBook {
  std::string label;
  wf::WorkflowPlan plan;
  wf::RunSettings base;  // the settings of its first start, without a resume
  std::shared_ptr<ProcessStepRunner> steps;
  std::atomic<bool> stop{false};
  std::mutex mu;
  std::condition_variable cv;              // a request was queued
  std::vector<std::string> stopped_steps;  // guarded by mu
  std::vector<wf::RunRequest> requests;    // guarded by mu; the person's, in order
  bool ended = false;                      // guarded by mu; the run ended, restarts are taken
  bool over = false;                       // guarded by mu; its thread is gone for good
  std::vector<wf::StepSlot> slots;         // guarded by mu; the states it ended with
};

namespace {

using RunBook = WorkflowToolProvider::RunBook;
using NewsSink = std::function<void(const wf::RunNews&)>;

// The runs of the whole process, whichever session started them: their labels count from
// wf1 across session switches, so that a label names one run only.
struct ProcessRuns {
  std::mutex mu;
  uint32_t count = 0;                           // guarded by mu
  std::vector<std::shared_ptr<RunBook>> books;  // guarded by mu
};

ProcessRuns& process_runs() {
  static ProcessRuns* runs = new ProcessRuns;  // never destroyed: detached threads use it
  return *runs;
}

std::shared_ptr<RunBook> find_book(const std::string& label) {
  ProcessRuns& runs = process_runs();
  std::lock_guard lock(runs.mu);
  for (const auto& b : runs.books)
    if (b->label == label) return b;
  return nullptr;
}

// Every queued request of the run, in the order queued, leaving none.
std::vector<wf::RunRequest> take_run_requests(RunBook& book) {
  std::lock_guard lock(book.mu);
  return std::exchange(book.requests, {});
}

// The run's thread is gone: the interface shows the run as over, and it runs no more.
void mark_run_over(RunBook& book) {
  std::lock_guard lock(book.mu);
  book.over = true;
  book.ended = true;
}

// What walking on from `slots` with step `step` and what comes after it waiting again keeps.
wf::WorkflowRunRecord again_record(const RunBook& book, const std::vector<wf::StepSlot>& slots,
                                   size_t pos) {
  wf::WorkflowRunRecord record{book.plan, book.base.task, slots, {}};
  const std::vector<bool> reset = step_and_after(book.plan.steps, pos);
  for (size_t i = 0; i < record.states.size() && i < reset.size(); ++i)
    if (reset[i]) record.states[i] = {};
  return record;
}

// After its end the run stays for the person's requests for half an hour, or until the
// session closes; a run again starts it anew under its label. When the wait gives up the run
// is marked over under the same lock that finds no run again waiting, so a run again the
// person was told was taken is never dropped.
std::optional<size_t> wait_for_run_again(RunBook& book, core::CrewRegistry* crew) {
  wf::RestartWait how;
  how.now = [] { return std::chrono::steady_clock::now(); };
  how.wait = [&book](std::chrono::steady_clock::duration d) {
    std::unique_lock lock(book.mu);
    book.cv.wait_for(lock, d, [&] { return !book.requests.empty(); });
  };
  how.take = [&book] { return take_run_requests(book); };
  how.stopped = [crew] { return crew && crew->closing.load(); };
  how.say = [crew](std::string_view line) {
    tell_crew(crew, core::CrewMessage::Kind::Notice, std::string(line));
  };
  for (;;) {
    const auto step = wf::wait_for_restart(how);
    std::lock_guard lock(book.mu);
    if (!step) {
      const bool asked = std::any_of(book.requests.begin(), book.requests.end(), [](const auto& r) {
        return r.kind == wf::RunRequest::Kind::Restart;
      });
      if (asked && !how.stopped()) continue;
      book.over = true;
      book.ended = true;
      return std::nullopt;
    }
    if (const auto pos = wf::find_step_by_id(book.plan.steps, *step)) return pos;
    how.say(fmt::format("run {} has no step `{}`", book.label, *step));
  }
}

// The body of the vexmoor-workflow thread: the run to its end, the summary and the report for
// the person, the end note (queued by the loop) for the model. The lines go out before the
// run counts itself out, so that whoever waits for the count finds them; the end goes out
// after, so that the interface no longer shows the run as working. Then the run waits for a
// run again of the person's, which starts it anew under the same label.
void run_workflow_thread(std::shared_ptr<RunBook> book, wf::RunSettings settings, NewsSink news) {
  using Kind = core::CrewMessage::Kind;
  core::CrewRegistry* crew = settings.crew.get();
  for (;;) {
    wf::RunOutcome outcome = wf::run_workflow(book->plan, settings, *book->steps);
    tell_crew(crew, Kind::Notice, outcome.summary);
    if (outcome.report) tell_crew(crew, Kind::Notice, *outcome.report);
    {
      std::lock_guard lock(book->mu);
      // The slots answer the plan the run ended with, which a run again starts from.
      book->plan = std::move(outcome.plan);
      book->slots = outcome.slots;
      book->ended = true;
      // The stop asked of this round is spent: a stop from now on ends the wait below.
      book->stop.store(false);
      book->stopped_steps.clear();
      // Under the book's lock: a run again that starts the run anew is told after its end.
      if (crew) crew->workflow_runs.fetch_sub(1);
      tell_crew(crew, Kind::WorkflowEnded);
      if (news) {
        wf::RunNews end;
        end.kind = wf::RunNews::Kind::Ended;
        end.label = book->label;
        end.stopped = outcome.word == "stopped";
        news(end);
      }
    }
    const auto pos = wait_for_run_again(*book, crew);
    std::lock_guard lock(book->mu);
    if (!pos || (crew && crew->closing.load())) break;
    settings = book->base;
    settings.resume = again_record(*book, book->slots, *pos);
    book->ended = false;
    if (crew) crew->workflow_runs.fetch_add(1);
  }
  mark_run_over(*book);
  // Over for good: the process's list lets it go, with the session's services it holds.
  ProcessRuns& runs = process_runs();
  std::lock_guard lock(runs.mu);
  std::erase(runs.books, book);
}

// A started run's thread goes on by itself; one that could not start gives back the count
// the session waits on.
std::expected<void, std::string> detach_run_thread(std::expected<platform::Thread, int> thread,
                                                   core::CrewRegistry* crew) {
  if (!thread) {
    if (crew) crew->workflow_runs.fetch_sub(1);
    return std::unexpected(
        fmt::format("the workflow did not start: {}", std::strerror(thread.error())));
  }
  thread->detach();
  return {};
}

}  // namespace

WorkflowToolProvider::WorkflowToolProvider(Setup setup) : setup_(std::move(setup)) {}

std::vector<core::ToolSpec> WorkflowToolProvider::tool_specs() const {
  return {{"workflow",
           "Start one of the project's saved workflows (.vexmoor/workflows/NAME.md) in the "
           "background: its steps run as subagents and shell checks, in parallel where their "
           "`after` allows, with no model request between them. Answers at once with the run's "
           "label; its result comes to you as a note when it ends.",
           std::string(kWorkflowSchema)}};
}

core::ToolCallResult WorkflowToolProvider::call(std::string_view name, std::string_view arguments) {
  if (name != "workflow") return {true, fmt::format("no tool `{}`", name)};
  const std::string wanted = core::json_string_member(arguments, "name").value_or("");
  const std::string task = core::json_string_member(arguments, "task").value_or("");
  if (walk_on_asked(arguments)) {
    auto label = walk_on_saved(wanted);
    if (!label) return {true, std::move(label.error())};
    return {false, fmt::format("workflow {} runs as {} in the background; its result comes to "
                               "you as a note when it ends. Do not start it again meanwhile.",
                               wanted.empty() ? std::string("workflow") : wanted, *label)};
  }
  wf::RunSettings settings;
  std::optional<wf::WorkflowPlan> plan;
  {
    auto loaded = wf::open_saved_workflow(setup_.project_root, wanted, task);
    if (!loaded) return {true, std::move(loaded.error())};
    plan = std::move(*loaded);
    settings.task = task;
  }
  const std::string shown = plan->name.empty() ? std::string("workflow") : plan->name;
  auto label = start_on_session_choice(std::move(*plan), std::move(settings));
  if (!label) return {true, std::move(label.error())};
  return {false, fmt::format("workflow {} runs as {} in the background; its result comes to you "
                             "as a note when it ends. Do not start it again meanwhile.",
                             shown, *label)};
}

std::expected<std::string, std::string> WorkflowToolProvider::start_plan(
    core::workflow::WorkflowPlan plan, std::string task, std::string model,
    std::optional<ai::EffortLevel> effort, bool no_cache) {
  wf::RunSettings settings;
  settings.task = std::move(task);
  settings.no_cache = no_cache;
  return start_run(std::move(plan), std::move(settings), model, model, effort);
}

std::expected<void, std::string> WorkflowToolProvider::plan_task(
    std::string task, std::string model, std::optional<ai::EffortLevel> effort, PlanDone done) {
  if (platform::trim_unicode_space(task).empty())
    return std::unexpected("the workflow has no steps and no task to plan");
  std::string label;
  {
    ProcessRuns& runs = process_runs();
    std::lock_guard lock(runs.mu);
    label = fmt::format("wf{}", ++runs.count);
  }
  const std::function<bool()> stopped = [crew = setup_.crew] {
    return crew && crew->closing.load();
  };
  ProcessSubagentRunner::Parent parent;
  parent.stopped = stopped;
  parent.model = [model] { return model; };
  parent.effort = [effort] { return effort; };
  auto runner =
      std::make_shared<ProcessSubagentRunner>(setup_.launch, setup_.types, setup_.crew, parent);
  auto steps = std::make_shared<ProcessStepRunner>(
      runner, setup_.crew, nullptr, setup_.project_root, stopped, wf::CheckPermitSetup{});
  wf::PlannerJob job;
  job.name = label + "-plan1";
  job.title = "plan the workflow";
  job.prompt = wf::build_plan_prompt(task, setup_.types);
  job.effort = effort.value_or(ai::EffortLevel::None);
  // The planner counts as one of the session's runs, so that the session waits for it.
  if (setup_.crew) setup_.crew->workflow_runs.fetch_add(1);
  auto thread = platform::Thread::start(
      "vexmoor-workflow", 0, [steps, job, done = std::move(done), crew = setup_.crew] {
        const wf::StepOutcome answer = steps->run_planner(job);
        if (answer.ok)
          done(wf::read_planner_answer(answer.text, "workflow"));
        else
          done(std::unexpected(wf::planner_failure_notice(answer.text)));
        // Counted out like a run, and told like one: whoever waited for the count to fall
        // (the ultra cycle) looks again.
        if (crew) {
          crew->workflow_runs.fetch_sub(1);
          tell_crew(crew.get(), core::CrewMessage::Kind::WorkflowEnded);
        }
      });
  return detach_run_thread(std::move(thread), setup_.crew.get());
}

std::expected<std::string, std::string> WorkflowToolProvider::walk_on_saved(
    const std::optional<std::string>& name) {
  const std::string journal = setup_.journal ? *setup_.journal : std::string();
  if (journal.empty()) return std::unexpected("this session keeps no workflow to walk on");
  auto saved = wf::newest_unfinished_run(journal);
  if (!saved || (name && saved->record.plan.name != *name))
    return std::unexpected(
        fmt::format("workflow: nothing unfinished of `{}` to walk on in this session",
                    name ? *name : (saved ? saved->record.plan.name : std::string("workflow"))));
  wf::RunSettings settings;
  wf::WorkflowPlan plan = std::move(saved->record.plan);
  settings.task = std::move(saved->record.task);
  settings.record_path = std::move(saved->path);
  settings.resume = std::move(saved->record);
  return start_on_session_choice(std::move(plan), std::move(settings));
}

std::expected<std::string, std::string> WorkflowToolProvider::start_on_session_choice(
    wf::WorkflowPlan plan, wf::RunSettings settings) {
  std::string model;
  {
    std::lock_guard lock(mu_);
    model = model_;
  }
  // The session's choice as it stands now: the run goes on while the session moves on.
  const std::string parent_model = setup_.parent.model ? setup_.parent.model() : std::string();
  std::optional<ai::EffortLevel> effort;
  if (setup_.parent.effort) effort = setup_.parent.effort();
  return start_run(std::move(plan), std::move(settings), model.empty() ? parent_model : model,
                   parent_model, effort);
}

std::optional<WorkflowToolProvider::Unfinished> WorkflowToolProvider::newest_unfinished() const {
  const std::string journal = setup_.journal ? *setup_.journal : std::string();
  if (journal.empty()) return std::nullopt;
  auto saved = wf::newest_unfinished_run(journal);
  if (!saved) return std::nullopt;
  Unfinished out;
  out.name = saved->record.plan.name.empty() ? std::string("workflow") : saved->record.plan.name;
  out.steps = saved->record.states.size();
  for (const auto& slot : saved->record.states) out.done += slot.state == wf::StepState::Done;
  return out;
}

void WorkflowToolProvider::set_question_asker(std::shared_ptr<core::QuestionAsker> asker) {
  std::lock_guard lock(questions_->mu);
  questions_->asker = std::move(asker);
}

void WorkflowToolProvider::set_news_sink(std::function<void(const wf::RunNews&)> sink) {
  std::lock_guard lock(mu_);
  news_ = std::move(sink);
}

bool WorkflowToolProvider::stop_run(const std::string& label,
                                    const std::optional<std::string>& step) {
  const std::shared_ptr<RunBook> book = find_book(label);
  if (!book) return false;
  std::lock_guard lock(book->mu);
  if (book->over || (book->ended && !step)) return false;
  if (book->ended) {
    // Its thread answers that there is nothing to stop.
    book->requests.push_back({wf::RunRequest::Kind::Stop, *step});
    book->cv.notify_all();
  } else if (!step) {
    book->stop.store(true);
    std::erase_if(book->requests,
                  [](const wf::RunRequest& r) { return r.kind == wf::RunRequest::Kind::Restart; });
  } else if (std::find(book->stopped_steps.begin(), book->stopped_steps.end(), *step) ==
             book->stopped_steps.end()) {
    book->stopped_steps.push_back(*step);
  }
  return true;
}

std::expected<void, std::string> WorkflowToolProvider::run_again(const std::string& label,
                                                                 const std::string& step) {
  const std::shared_ptr<RunBook> book = find_book(label);
  if (!book) return std::unexpected(fmt::format("there is no run {} in this session", label));
  std::lock_guard lock(book->mu);
  if (book->over)
    return std::unexpected(fmt::format(
        "run {} is over: its steps no longer run again; start the workflow anew", label));
  // While it runs the plan may still change: its thread looks the step up once it ended.
  if (book->ended && !wf::find_step_by_id(book->plan.steps, step))
    return std::unexpected(fmt::format("run {} has no step `{}`", label, step));
  book->requests.push_back({wf::RunRequest::Kind::Restart, step});
  book->cv.notify_all();
  return {};
}

std::expected<std::string, std::string> WorkflowToolProvider::start_run(
    wf::WorkflowPlan plan_in, wf::RunSettings settings, const std::string& default_model,
    const std::string& parent_model, std::optional<ai::EffortLevel> effort) {
  const std::string journal = setup_.journal ? *setup_.journal : std::string();
  {
    ProcessRuns& runs = process_runs();
    std::lock_guard lock(runs.mu);
    // A continued session starts counting again: pass the labels its earlier runs keep
    // records under.
    do {
      settings.label = fmt::format("wf{}", ++runs.count);
    } while (!journal.empty() &&
             std::filesystem::exists(wf::run_record_path(journal, settings.label)));
  }
  if (!settings.record_path && !journal.empty())
    settings.record_path = wf::run_record_path(journal, settings.label);
  settings.default_model = default_model;
  settings.default_effort = effort.value_or(ai::EffortLevel::None);
  settings.lane_budget = setup_.lane_budget;
  settings.crew = setup_.crew;
  // The answers of read-only steps are kept per project, unless the person asked for none.
  if (!settings.no_cache && !setup_.project_root.empty())
    if (const auto data = platform::data_dir()) {
      settings.cache = wf::project_answer_cache(*data, setup_.project_root);
      settings.cache->types = setup_.types;
    }
  // A refused plan is told to the person as it happens.
  settings.message = [crew = setup_.crew](std::string_view line) {
    tell_crew(crew.get(), core::CrewMessage::Kind::Notice, std::string(line));
  };
  // A step's status line ("waiting for slot") goes to whoever shows the run.
  settings.status = [crew = setup_.crew, label = settings.label](std::string_view id,
                                                                 std::string_view line) {
    if (!crew) return;
    core::CrewMessage m;
    m.kind = core::CrewMessage::Kind::Status;
    m.name = fmt::format("{}-{}", label, id);
    m.text = line;
    core::crew_send_if_listening(*crew, m);
  };

  auto book = std::make_shared<RunBook>();
  book->label = settings.label;
  // Its steps run, are counted and are shown on their agents' models.
  book->plan = *plan_as_run(plan_in, setup_.types);
  // The run stops with the session, not with the turn that started it, or when the person
  // stops it.
  settings.stopped = [crew = setup_.crew, b = std::weak_ptr<RunBook>(book)] {
    if (crew && crew->closing.load()) return true;
    auto held = b.lock();
    return held && held->stop.load();
  };
  ProcessSubagentRunner::Parent parent;
  parent.stopped = settings.stopped;
  parent.model = [parent_model] { return parent_model; };
  parent.effort = [effort] { return effort; };
  auto runner =
      std::make_shared<ProcessSubagentRunner>(setup_.launch, setup_.types, setup_.crew, parent);
  wf::CheckPermitSetup permit{setup_.mode,  setup_.project_root,    setup_.config_dir,
                              setup_.asker, settings.default_model, settings.stopped};
  book->steps = std::make_shared<ProcessStepRunner>(
      runner, setup_.crew, setup_.todo, setup_.project_root, settings.stopped, std::move(permit));
  book->steps->step_stopped_ = [b = std::weak_ptr<RunBook>(book)](std::string_view id) {
    auto held = b.lock();
    if (!held) return false;
    std::lock_guard lock(held->mu);
    return std::find(held->stopped_steps.begin(), held->stopped_steps.end(), id) !=
           held->stopped_steps.end();
  };
  book->steps->stop_run_ = [b = std::weak_ptr<RunBook>(book)] {
    if (auto held = b.lock()) held->stop.store(true);
  };
  book->steps->questions_ = [box = questions_] {
    std::lock_guard lock(box->mu);
    return box->asker;
  };
  NewsSink news;
  {
    std::lock_guard lock(mu_);
    news = news_;
  }
  {
    ProcessRuns& runs = process_runs();
    std::lock_guard lock(runs.mu);
    runs.books.push_back(book);
  }
  if (news) {
    settings.on_event = [news, label = settings.label](const wf::RunEvent& e) {
      wf::RunNews n;
      n.label = label;
      n.event = e;
      news(n);
    };
    settings.status = [news, label = settings.label](std::string_view id, std::string_view line) {
      wf::RunNews n;
      n.label = label;
      n.event.kind = wf::RunEvent::Kind::Note;
      n.event.step = std::string(id);
      n.event.text = std::string(line);
      news(n);
    };
    settings.on_plan = [news, label = settings.label,
                        types = setup_.types](const wf::WorkflowPlan& plan) {
      wf::RunNews n;
      n.kind = wf::RunNews::Kind::PlanChanged;
      n.label = label;
      n.plan = plan_as_run(plan, types);
      news(n);
    };
    wf::RunNews start;
    start.kind = wf::RunNews::Kind::Started;
    start.label = settings.label;
    start.plan = std::make_shared<const wf::WorkflowPlan>(book->plan);
    start.task = settings.task;
    start.model = default_model;
    start.effort = effort;
    news(start);
  }
  book->base = settings;
  book->base.resume.reset();
  const std::string label = settings.label;
  auto started = launch(book, std::move(settings));
  if (!started) {
    if (news) {
      wf::RunNews end;
      end.kind = wf::RunNews::Kind::Ended;
      end.label = label;
      end.stopped = true;
      news(end);
    }
    return std::unexpected(std::move(started.error()));
  }
  return label;
}

std::expected<void, std::string> WorkflowToolProvider::launch(std::shared_ptr<RunBook> book,
                                                              wf::RunSettings settings) {
  NewsSink news;
  {
    std::lock_guard lock(mu_);
    news = news_;
  }
  if (setup_.crew) setup_.crew->workflow_runs.fetch_add(1);
  auto thread = platform::Thread::start(
      "vexmoor-workflow", 0,
      [book, settings = std::move(settings), news = std::move(news)]() mutable {
        run_workflow_thread(std::move(book), std::move(settings), std::move(news));
      });
  return detach_run_thread(std::move(thread), setup_.crew.get());
}

std::vector<core::ToolCallResult> WorkflowToolProvider::call_batch(
    const std::vector<core::ToolCall>& calls, const core::StopCheck& stop,
    const core::ProgressSink& progress) {
  return call_batch_with_ids({}, calls, stop, progress);
}

std::vector<core::ToolCallResult> WorkflowToolProvider::call_batch_with_ids(
    const std::vector<std::string>&, const std::vector<core::ToolCall>& calls,
    const core::StopCheck& stop, const core::ProgressSink&) {
  std::vector<core::ToolCallResult> out;
  for (size_t i = 0; i < calls.size(); ++i) {
    if (stop && stop(i)) {
      out.push_back({true, std::string(core::kStoppedByPerson)});
      continue;
    }
    out.push_back(call(calls[i].name, calls[i].arguments));
  }
  return out;
}

// Agent steps take the session's model; the account goes with the model choice their
// children make, so only the model is kept.
void WorkflowToolProvider::broadcast(std::string_view, std::string_view model) {
  std::lock_guard lock(mu_);
  model_ = model;
}

bool wait_for_workflow_runs(core::CrewRegistry& crew, const std::function<bool()>& give_up) {
  while (crew.workflow_runs.load() != 0) {
    if (give_up && give_up()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

void close_workflow_runs(core::CrewRegistry& crew) {
  crew.closing.store(true);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  (void)wait_for_workflow_runs(crew, [until] { return std::chrono::steady_clock::now() >= until; });
}

std::shared_ptr<WorkflowToolProvider> make_workflow_tool(
    const SubagentLaunch& launch, const std::vector<core::AgentType>& types,
    std::shared_ptr<core::CrewRegistry> crew, const core::AgentSession& session,
    uint64_t lane_budget, std::shared_ptr<const std::string> journal) {
  WorkflowToolProvider::Setup setup;
  setup.parent = parent_of_session(session);
  setup.launch = launch;
  setup.types = types;
  setup.todo = std::dynamic_pointer_cast<core::todo::TodoListService>(session.services.todo_list);
  setup.crew = std::move(crew);
  setup.project_root = launch.project_root;
  setup.lane_budget = lane_budget;
  setup.journal = std::move(journal);
  setup.mode = launch.mode;
  setup.asker = launch.asker_slot;
  if (session.services.permit) setup.config_dir = session.services.permit->config_dir;
  return std::make_shared<WorkflowToolProvider>(std::move(setup));
}

}  // namespace vx::cli
