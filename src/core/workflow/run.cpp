// The run loop. Only the calling thread reads and writes the run's state; step threads hand
// their outcomes back through one queue, and the loop never waits on it longer than 100 ms
// so that the session's stop is seen promptly.
#include "core/workflow/run.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>

#include "core/peer/record.h"
#include "core/workflow/graph.h"
#include "core/workflow/replan.h"
#include "core/workflow/snapshot.h"
#include "platform/files.h"
#include "platform/text/text.h"
#include "platform/thread.h"
#include "platform/text/unicode_space.h"
#include "platform/text/utf8.h"

namespace vx::core::workflow {
namespace {

using Clock = std::chrono::steady_clock;

// A step's outcome, or (with `planner`) the replanner's answer.
struct RunnerMessage {
  bool planner = false;
  std::string id;
  StepOutcome outcome;
};

struct Results {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<RunnerMessage> queue;  // guarded by mu

  void send(std::string id, StepOutcome outcome, bool planner = false) {
    {
      std::lock_guard lock(mu);
      queue.push_back({planner, std::move(id), std::move(outcome)});
    }
    cv.notify_one();
  }
};

struct StepBook {
  uint32_t rounds = 0;
  std::optional<Clock::time_point> started;
  double spent = 0;
  bool cached = false;
};

bool in_list(const std::vector<std::string>& ids, std::string_view id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

std::string fill_item(std::string_view prompt, std::string_view item) {
  std::string out;
  bool filled = false;
  for (;;) {
    const size_t open = prompt.find("{{");
    const size_t close = open == std::string_view::npos ? open : prompt.find("}}", open + 2);
    if (close == std::string_view::npos) break;
    const std::string_view name = platform::trim_unicode_space(prompt.substr(open + 2, close - open - 2));
    out += prompt.substr(0, open);
    if (platform::eq_ignore_ascii_case(name, "item")) {
      out += item;
      filled = true;
    } else {
      out += prompt.substr(open, close + 2 - open);
    }
    prompt.remove_prefix(close + 2);
  }
  out += prompt;
  if (!filled) out = fmt::format("{}\n\n{}", out, item);
  return out;
}

// One subagent per input line, up to `lanes` at once; a failed item is noted in the answer.
StepOutcome run_each(const StepLaunch& launch, const std::vector<std::string>& items,
                     size_t lanes, StepRunner& runner) {
  std::vector<std::optional<StepOutcome>> outcomes(items.size());
  std::atomic<size_t> next{0};
  const size_t workers = std::max<size_t>(1, std::min(lanes, items.size()));
  auto work = [&] {
    for (size_t k; (k = next.fetch_add(1)) < items.size();) {
      StepLaunch one = launch;
      one.prompt = fill_item(launch.prompt, items[k]);
      one.name = fmt::format("{}#{}", launch.name, k + 1);
      one.title = fmt::format("{} #{}", launch.title, k + 1);
      outcomes[k] = runner.run_agent(one);
    }
  };
  std::vector<platform::Thread> threads;
  for (size_t i = 1; i < workers; ++i)
    if (auto t = platform::Thread::start("vexmoor-wf-each", 0, work)) threads.push_back(std::move(*t));
  work();
  for (auto& t : threads) t.join();
  std::string answer;
  bool any_ok = false, any_failed = false;
  for (size_t k = 0; k < outcomes.size(); ++k) {
    const StepOutcome o = outcomes[k].value_or(StepOutcome{false, "lost"});
    if (k) answer += "\n\n";
    if (o.ok) {
      any_ok = true;
      answer += o.text;
    } else {
      any_failed = true;
      std::string_view line = std::string_view(o.text).substr(0, o.text.find('\n'));
      if (line.ends_with('\r')) line.remove_suffix(1);
      answer += fmt::format("(failed: {})", line);
    }
  }
  if (!any_ok)
    return {false, outcomes.empty() ? std::string() : outcomes[0].value_or(StepOutcome{}).text};
  StepOutcome out{true, std::move(answer)};
  out.partial = any_failed;
  return out;
}

StepOutcome run_by_kind(const StepLaunch& launch, const std::vector<std::string>& inputs,
                        size_t lanes, StepRunner& runner) {
  switch (launch.kind) {
    case StepKind::Agent:
      return runner.run_agent(launch);
    case StepKind::Pick: {
      StepLaunch pick = launch;
      pick.prompt += "\n\nThe candidates, each under its step's id:\n\n";
      for (size_t k = 0; k < inputs.size(); ++k) pick.prompt += (k ? "\n\n" : "") + inputs[k];
      return runner.run_agent(pick);
    }
    case StepKind::Each:
      return run_each(launch, inputs, lanes, runner);
    case StepKind::Check:
      return runner.run_check(launch);
    case StepKind::Ask:
      return runner.run_ask(launch);
    case StepKind::Loop:
      break;
  }
  return {true, ""};
}

// A step's thread: the answer cache first (agent, each and pick steps, on a work tree git
// can take a snapshot of), then the step by its kind; a fresh answer is kept only when the
// step changed no file.
StepOutcome run_step_cached(const StepLaunch& launch, const std::vector<std::string>& inputs,
                            size_t lanes, StepRunner& runner, const AnswerCache* cache) {
  const bool cacheable =
      cache != nullptr && runs_a_model(launch.kind);
  const auto tree = cacheable ? snapshot_work_tree(cache->work, cache->scratch) : std::nullopt;
  uint64_t key = 0;
  if (tree) {
    StepCacheInput in;
    in.tree = *tree;
    in.kind = launch.kind;
    in.agent = launch.agent;
    in.types = &cache->types;
    in.model = launch.model;
    in.account = cache->account;
    in.effort = launch.effort;
    in.prompt = launch.prompt;
    in.inputs = &inputs;
    key = step_cache_key(in);
    if (auto hit = read_cached_answer(cache->dir, key)) {
      StepOutcome o{true, std::move(*hit)};
      o.cached = true;
      return o;
    }
  }
  StepOutcome o = run_by_kind(launch, inputs, lanes, runner);
  if (tree && o.ok && !o.partial && snapshot_work_tree(cache->work, cache->scratch) == tree)
    (void)save_cached_answer(cache->dir, key, o.text);  // a lost entry costs a later run only
  return o;
}

// A step's status file: the step's own program may write a line there ("waiting for slot")
// for the person to see while it runs.
struct StatusFile {
  std::string id;
  std::filesystem::path path;
  std::string last_line;
};

// Beside the base (the run record): 123.wf1.workflow gives 123.wf1.fix.status for `fix`.
// Made empty and private; none when it cannot be made.
std::optional<std::filesystem::path> make_status_file(const std::filesystem::path& record,
                                                      std::string_view id) {
  std::string safe(id);
  for (char& c : safe)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'))
      c = '_';
  std::filesystem::path path = record;
  if (path.has_extension())
    path.replace_extension(safe + ".status");
  else
    path += "." + safe + ".status";
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::nullopt;
  ::close(fd);
  return path;
}

// The first line with text, trimmed and cut to 256 bytes; empty for an unreadable file.
std::string status_line(const std::filesystem::path& path) {
  auto text = platform::read_file_text(path);
  if (!text) return {};
  for (std::string_view line : workflow_lines(*text))
    if (auto t = platform::trim_unicode_space(line); !t.empty())
      return std::string(platform::cut_at_char_boundary(t, 256));
  return {};
}

// A run without a record keeps its status files under the data directory, in a directory
// of its own named by the process and the clock; none without a data directory.
std::optional<std::filesystem::path> made_status_base() {
  const auto data = platform::data_dir();
  if (!data) return std::nullopt;
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto nanos =
      since.count() > 0 ? std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() : 0;
  return *data / "workflow-status" / fmt::format("{}-{}", ::getpid(), nanos) / "run";
}

std::string seconds_text(double s) { return fmt::format("{:.1f}s", s); }

std::string first_line(std::string_view text) { return std::string(text.substr(0, text.find('\n'))); }

}  // namespace

AnswerCache project_answer_cache(const std::filesystem::path& data,
                                 const std::string& project_root) {
  AnswerCache cache;
  cache.dir = platform::sessions_dir(data, project_root) / "workflow-cache";
  cache.scratch = cache.dir / "scratch";
  cache.work = project_root;
  return cache;
}

std::string short_duration(uint64_t seconds) {
  if (seconds < 60) return fmt::format("{}s", seconds);
  return fmt::format("{}m", (seconds + 30) / 60);
}

std::string expand_step_prompt(const StepGraphRun& run, size_t pos) {
  const WorkflowStep& s = run.steps[pos];
  std::string_view prompt = s.prompt;
  std::string out;
  for (;;) {
    const size_t open = prompt.find("{{");
    if (open == std::string_view::npos) break;
    const size_t close = prompt.find("}}", open + 2);
    if (close == std::string_view::npos) break;
    out += prompt.substr(0, open);
    const std::string_view written = prompt.substr(open, close + 2 - open);
    const std::string_view name = platform::trim_unicode_space(prompt.substr(open + 2, close - open - 2));
    prompt.remove_prefix(close + 2);
    std::optional<std::string> text;
    const bool kept = platform::eq_ignore_ascii_case(name, "task") ||
                      (s.kind == StepKind::Each && platform::eq_ignore_ascii_case(name, "item"));
    const auto t = kept ? std::nullopt : find_step_by_id(run.steps, name);
    if (t) {
      const WorkflowStep& target = run.steps[*t];
      bool later_in_loop = false;
      for (const WorkflowStep& l : run.steps) {
        if (l.kind != StepKind::Loop) continue;
        const auto a = std::find(l.steps.begin(), l.steps.end(), s.id);
        const auto b = std::find(l.steps.begin(), l.steps.end(), target.id);
        if (a != l.steps.end() && b != l.steps.end() && a < b) later_in_loop = true;
      }
      if (later_in_loop)
        text = run.slots[*t].previous ? run.slots[*t].previous->text
                                      : std::string("(first round: nothing yet)");
      else
        text = outcome_text(run.slots[*t]);
    }
    out += text ? std::string_view(*text) : written;
  }
  out += prompt;
  return out;
}

StepOutcome StepRunner::run_planner(const PlannerJob&) {
  return {false, "this run has no planner"};
}

std::optional<std::string> wait_for_restart(const RestartWait& how) {
  const auto ended = how.now();
  for (;;) {
    for (RunRequest& r : how.take()) {
      if (r.kind == RunRequest::Kind::Restart) return std::move(r.step);
      how.say(fmt::format("`{}` has already ended: nothing to stop", r.step));
    }
    if (how.stopped() || how.now() - ended >= how.period) return std::nullopt;
    how.wait(how.poll);
  }
}

StepOutcome StepRunner::run_ask(const StepLaunch&) {
  return {false, "an ask step needs the full-screen interface to put its question"};
}

RunOutcome run_workflow(const WorkflowPlan& plan_in, const RunSettings& settings,
                        StepRunner& runner) {
  // A dynamic run's plan changes when a new one is taken; `run.steps` follows it.
  WorkflowPlan plan = plan_in;
  StepGraphRun run{plan.steps, std::vector<StepSlot>(plan.steps.size())};
  std::vector<StepBook> book(plan.steps.size());
  if (settings.resume)
    for (size_t i = 0; i < run.slots.size() && i < settings.resume->states.size(); ++i)
      if (settings.resume->states[i].state == StepState::Done) {
        run.slots[i] = {StepState::Done, settings.resume->states[i].text, std::nullopt};
        if (i < settings.resume->rounds.size()) book[i].rounds = settings.resume->rounds[i];
      }
  const std::string name = plan.name.empty() ? std::string("workflow") : plan.name;
  const size_t budget = settings.lane_budget == 0 ? 1 : settings.lane_budget;
  double agent_time = 0, check_time = 0, check_wait = 0, ask_time = 0;
  std::vector<std::string> notes;
  auto results = std::make_shared<Results>();
  std::vector<std::string> running;
  std::vector<platform::Thread> threads;
  const auto run_start = Clock::now();
  // A dismissed question stops the whole run, whoever else knows of it.
  const auto ask_dismissed = [&] {
    for (size_t i = 0; i < run.slots.size(); ++i)
      if (run.steps[i].kind == StepKind::Ask && run.slots[i].state == StepState::Failed &&
          run.slots[i].text == kCancelText)
        return true;
    return false;
  };
  const auto stopped = [&] { return (settings.stopped && settings.stopped()) || ask_dismissed(); };
  // The states last told to the watcher; 0xFF: not told yet, so the first look tells all.
  std::vector<uint8_t> told(plan.steps.size(), 0xFF);
  const auto tell = [&] {
    if (!settings.on_event) return;
    told.resize(run.slots.size(), 0xFF);
    for (size_t i = 0; i < run.slots.size(); ++i) {
      const StepSlot& slot = run.slots[i];
      uint8_t state = 0;
      switch (slot.state) {
        case StepState::Waiting: state = 0; break;
        case StepState::Running: state = 1; break;
        case StepState::Done: state = 2; break;
        case StepState::Failed: state = slot.text == kCancelText ? 4 : 3; break;
        case StepState::Skipped: state = 4; break;
      }
      if (told[i] == state) continue;
      told[i] = state;
      // The state first: a view clears a finished step's old answer when the state moves.
      settings.on_event({RunEvent::Kind::Step, run.steps[i].id, state, book[i].rounds, {}});
      if (state == 2 || state == 3)
        settings.on_event({RunEvent::Kind::Answer, run.steps[i].id, state, book[i].rounds, slot.text});
    }
  };
  std::vector<StatusFile> status_files;
  std::optional<Clock::time_point> last_status_poll;
  std::optional<std::filesystem::path> status_base_made;
  const auto status_base = [&]() -> std::optional<std::filesystem::path> {
    if (settings.record_path) return settings.record_path;
    if (!status_base_made) status_base_made = made_status_base();
    if (!status_base_made || !make_private_dirs(*status_base_made)) return std::nullopt;
    return status_base_made;
  };
  const auto tell_status = [&](std::string_view id, std::string_view line) {
    if (settings.status) settings.status(id, line);
  };
  std::vector<std::string> save_failures;
  const auto save = [&] {
    if (!settings.record_path) return;
    WorkflowRunRecord record{plan, settings.task, run.slots, {}};
    for (const StepBook& b : book) record.rounds.push_back(b.rounds);
    if (auto saved = save_run_record(*settings.record_path, record); !saved) {
      const std::string line = "workflow: its state was not kept: " + saved.error();
      if (settings.message) settings.message(line);
      if (!in_list(save_failures, line)) save_failures.push_back(line);
    }
  };
  const auto weight = [&](const WorkflowStep& s) -> size_t {
    switch (s.kind) {
      case StepKind::Check:
      case StepKind::Loop:
      case StepKind::Ask: return 0;
      case StepKind::Each: return s.lanes ? s.lanes : budget;
      default: return 1;
    }
  };
  const auto skipped_now = [&] {
    std::vector<bool> v;
    for (const auto& slot : run.slots) v.push_back(slot.state == StepState::Skipped);
    return v;
  };

  const auto start_step = [&](size_t i) {
    const WorkflowStep& s = run.steps[i];
    running.push_back(s.id);
    run.slots[i].state = StepState::Running;
    book[i].started = Clock::now();
    StepLaunch launch;
    launch.id = s.id;
    launch.kind = s.kind;
    launch.agent = s.agent;
    launch.command = s.command;
    launch.minutes = s.minutes;
    launch.name = fmt::format("{}-{}", settings.label, s.id);
    launch.title = fmt::format("{} \xC2\xB7 {}", name, s.id);
    launch.model = s.model.value_or(settings.default_model);
    launch.own_model = s.model;
    launch.effort = s.effort != ai::EffortLevel::None ? s.effort : settings.default_effort;
    launch.prompt = expand_step_prompt(run, i);
    // {{task}} is the person's words; filled here, after the steps' references.
    for (size_t at = 0; (at = launch.prompt.find("{{", at)) != std::string::npos;) {
      const size_t close = launch.prompt.find("}}", at + 2);
      if (close == std::string::npos) break;
      const auto inner =
          platform::trim_unicode_space(std::string_view(launch.prompt).substr(at + 2, close - at - 2));
      if (platform::eq_ignore_ascii_case(inner, "task")) {
        launch.prompt.replace(at, close + 2 - at, settings.task);
        at += settings.task.size();
      } else {
        at = close + 2;
      }
    }
    if (s.minutes) launch.deadline = Clock::now() + std::chrono::minutes(s.minutes);
    if (const auto base = status_base())
      if (auto status = make_status_file(*base, s.id)) {
        launch.env.emplace_back("VEXMOOR_STEP_STATUS", status->string());
        status_files.push_back({s.id, *status, {}});
      }
    launch.isolate = s.isolate;
    launch.required = s.required;
    std::vector<std::string> inputs;  // each items, or pick options
    if (s.kind == StepKind::Each)
      if (auto src = done_answer(run, s.each)) inputs = each_items(*src);
    if (s.kind == StepKind::Pick)
      for (const auto& id : s.after)
        if (auto answer = done_answer(run, id))
          inputs.push_back(fmt::format("### {}\n{}", id, *answer));
    const size_t lanes = s.lanes ? s.lanes : budget;
    save();
    tell();
    const AnswerCache* cache = settings.cache ? &*settings.cache : nullptr;
    auto body = [results, &runner, launch = std::move(launch), inputs = std::move(inputs), lanes,
                 cache] {
      results->send(launch.id, run_step_cached(launch, inputs, lanes, runner, cache));
    };
    auto thread = platform::Thread::start("vexmoor-wf-step", 0, std::move(body));
    if (thread)
      threads.push_back(std::move(*thread));
    else
      results->send(
          s.id, {false, fmt::format("the step did not start: {}", std::strerror(thread.error()))});
  };

  // Whether the step failed; none when its result was dropped (a new plan let it go).
  const auto handle = [&](const std::string& id, StepOutcome r) -> std::optional<bool> {
    std::erase(running, id);
    std::erase_if(status_files, [&](const StatusFile& f) {
      if (f.id != id) return false;
      std::error_code ec;
      std::filesystem::remove(f.path, ec);
      if (!f.last_line.empty()) tell_status(f.id, "");
      return true;
    });
    if (status_files.empty() && status_base_made) {
      std::error_code ec;
      // Only when empty: the run's directory, then the one named for this run.
      if (std::filesystem::remove(*status_base_made, ec))
        std::filesystem::remove(status_base_made->parent_path(), ec);
    }
    const auto pos = step_index(run.steps, id);
    if (!pos) return std::nullopt;
    const size_t i = *pos;
    const WorkflowStep& s = run.steps[i];
    book[i].cached = r.cached;
    double took = 0;
    if (book[i].started) {
      took = std::chrono::duration<double>(Clock::now() - *book[i].started).count();
      book[i].started.reset();
      book[i].spent += took;
      if (s.kind == StepKind::Check) {
        const double waited = std::min(took, static_cast<double>(r.queued_ms) / 1000.0);
        check_wait += waited;
        check_time += took - waited;
      } else if (s.kind == StepKind::Ask) {
        ask_time += took;
      } else if (s.kind != StepKind::Loop) {
        agent_time += took;
      }
    }
    const auto loop = r.ok ? std::nullopt : loop_ending_with(run, i);
    if (loop && !stopped() && r.text != kCancelText) {
      const uint32_t max = run.steps[*loop].max ? run.steps[*loop].max : 3;
      book[*loop].rounds += 1;
      if (book[*loop].rounds >= max) {
        record_step_result(run, i, true, r.text);
        run.slots[*loop].state = StepState::Failed;
        run.slots[*loop].text =
            fmt::format("`{}` still failed after {} rounds: {}", s.id, max, r.text);
        skip_dependants(run, *loop, false);
      } else {
        run.slots[i].state = StepState::Failed;
        run.slots[i].text = r.text;
        reset_loop_round(run, *loop);
        for (const auto& member : run.steps[*loop].steps)
          if (auto m = step_index(run.steps, member)) book[*m].rounds = book[*loop].rounds;
      }
      return true;
    }
    if (s.kind == StepKind::Ask && !r.ok && r.text == kCancelText)
      cancel_step(run, i);
    else
      record_step_result(run, i, !r.ok, r.text);
    return !r.ok;
  };

  // Replanning a dynamic plan: one planner at a time, started after a step's result; the
  // loop goes on running steps while it works and takes its answer between them.
  bool planner_running = false, replan_again = false, failure_seen = false;
  uint32_t planner_rounds = 0;
  const auto start_round = [&](bool failed) {
    const bool open = std::any_of(run.slots.begin(), run.slots.end(), [](const StepSlot& s) {
      return s.state == StepState::Waiting || s.state == StepState::Running;
    });
    if (!open && !failed) return;
    plan.steps = run.steps;
    PlannerJob job;
    job.name = fmt::format("{}-plan{}", settings.label, ++planner_rounds);
    job.title = "look over the plan";
    job.prompt = build_replan_prompt(plan, run.slots, settings.task);
    job.model = plan.planner_model;
    job.effort = plan.planner_effort != ai::EffortLevel::None ? plan.planner_effort
                                                              : settings.default_effort;
    auto thread = platform::Thread::start("vexmoor-wf-plan", 0, [results, &runner, job] {
      results->send(job.name, runner.run_planner(job), true);
    });
    if (!thread) {
      notes.push_back(fmt::format("the planner did not start: {}", std::strerror(thread.error())));
      return;
    }
    threads.push_back(std::move(*thread));
    planner_running = true;
  };
  const auto replan_after = [&](bool failed) {
    if (planner_running) {
      replan_again = true;
      failure_seen = failure_seen || failed;
      return;
    }
    start_round(failed);
  };
  const auto refuse_plan = [&](const std::string& reason) {
    std::string line = "a new plan was refused, the old one kept: " + reason;
    if (settings.message) settings.message(line);
    notes.push_back(std::move(line));
  };
  const auto take_plan = [&](WorkflowPlan next) {
    plan.steps = run.steps;
    const std::vector<WorkflowStep> old_steps = run.steps;
    std::vector<StepSlot> slots = run.slots;
    if (auto refused = merge_replanned_plan(plan, slots, std::move(next))) {
      refuse_plan(*refused);
      return;
    }
    std::vector<StepBook> rebuilt;
    // What the watcher was told follows the steps by id: the new plan may add, drop or move.
    std::vector<uint8_t> told_now;
    for (const WorkflowStep& s : plan.steps) {
      const auto old = step_index(old_steps, s.id);
      rebuilt.push_back(old ? book[*old] : StepBook{});
      told_now.push_back(old && *old < told.size() ? told[*old] : uint8_t{0xFF});
    }
    book = std::move(rebuilt);
    told = std::move(told_now);
    run.steps = plan.steps;
    run.slots = std::move(slots);
    if (settings.on_plan) settings.on_plan(plan);
    save();
  };
  const auto take_planner_answer = [&](StepOutcome answer) {
    if (!stopped()) {
      if (!answer.ok) {
        if (answer.text != kCancelText) refuse_plan(answer.text);
      } else if (ReplanVerdict v = read_replan_answer(plan, answer.text); !v.keep) {
        if (v.plan)
          take_plan(std::move(*v.plan));
        else
          refuse_plan(v.refusal);
      }
    }
    planner_running = false;
    const bool again = replan_again && plan.dynamic && !stopped();
    const bool failed = failure_seen;
    replan_again = failure_seen = false;
    if (again) start_round(failed);
  };

  tell();
  for (;;) {
    if (stopped()) {
      const auto before = skipped_now();
      for (auto& slot : run.slots)
        if (slot.state == StepState::Waiting) slot.state = StepState::Skipped;
      if (skipped_now() != before) save();
      if (running.empty() && !planner_running) break;
    } else {
      for (bool changed = true; changed;) {
        changed = false;
        for (size_t i : ready_steps(run.slots, run.steps)) {
          const WorkflowStep& s = run.steps[i];
          if (s.kind == StepKind::Loop) {
            const auto last = s.steps.empty() ? std::optional<std::string>()
                                              : done_answer(run, s.steps.back());
            record_step_result(run, i, false, last.value_or(""));
            save();
            changed = true;
            continue;
          }
          // An `always` step that would start only because of a failure waits for the
          // planner, which may bring the repair first.
          if (planner_running && s.always &&
              std::any_of(s.after.begin(), s.after.end(), [&](const std::string& a) {
                const auto p = step_index(run.steps, a);
                return p && (run.slots[*p].state == StepState::Failed ||
                             run.slots[*p].state == StepState::Skipped);
              }))
            continue;
          size_t in_use = 0;
          for (const auto& id : running)
            if (auto p = step_index(run.steps, id)) in_use += weight(run.steps[*p]);
          const bool weighs = weight(s) > 0;
          if (in_use != 0 && weighs && in_use + weight(s) > budget) continue;
          start_step(i);
        }
      }
    }
    if (running.empty() && !planner_running) break;
    if (!status_files.empty() &&
        (!last_status_poll || Clock::now() - *last_status_poll >= std::chrono::seconds(1))) {
      last_status_poll = Clock::now();
      for (StatusFile& f : status_files)
        if (std::string line = status_line(f.path); line != f.last_line) {
          f.last_line = line;
          tell_status(f.id, line);
        }
    }
    std::unique_lock lock(results->mu);
    results->cv.wait_for(lock, std::chrono::milliseconds(100),
                         [&] { return !results->queue.empty(); });
    if (results->queue.empty()) continue;
    RunnerMessage m = std::move(results->queue.front());
    results->queue.pop_front();
    lock.unlock();
    if (m.planner) {
      take_planner_answer(std::move(m.outcome));
      continue;
    }
    const auto failed = handle(m.id, std::move(m.outcome));
    if (!failed) continue;
    save();
    tell();
    if (plan.dynamic && !stopped()) replan_after(*failed);
  }
  for (auto& t : threads) t.join();
  if (std::any_of(run.slots.begin(), run.slots.end(),
                  [](const StepSlot& s) { return s.state == StepState::Waiting; })) {
    notes.emplace_back("nothing could start: the steps left wait on each other");
    for (auto& slot : run.slots)
      if (slot.state == StepState::Waiting) slot.state = StepState::Skipped;
  }
  save();
  tell();
  notes.insert(notes.end(), save_failures.begin(), save_failures.end());

  RunOutcome out;
  const bool any_failed = std::any_of(run.slots.begin(), run.slots.end(), [](const StepSlot& s) {
    return s.state == StepState::Failed || s.state == StepState::Skipped;
  });
  out.word = stopped() ? "stopped" : any_failed ? "failed" : "done";
  out.summary = fmt::format(
      "{}: {} in {}", name, out.word,
      seconds_text(std::chrono::duration<double>(Clock::now() - run_start).count()));
  for (size_t i = 0; i < run.steps.size(); ++i) {
    const WorkflowStep& s = run.steps[i];
    const StepSlot& slot = run.slots[i];
    std::string state;
    switch (slot.state) {
      case StepState::Waiting: state = "waiting"; break;
      case StepState::Running: state = "running"; break;
      case StepState::Done:
        state = book[i].cached ? "cached" : "done";
        break;
      case StepState::Failed: state = "failed: " + first_line(slot.text); break;
      case StepState::Skipped: state = "skipped"; break;
    }
    out.summary += fmt::format("\n  {} \xC2\xB7 {} \xC2\xB7 {}", s.id, kind_word(s.kind), state);
    if (runs_a_model(s.kind)) {
      const ai::EffortLevel effort =
          s.effort != ai::EffortLevel::None ? s.effort : settings.default_effort;
      if (const std::string m = s.model.value_or(settings.default_model); !m.empty())
        out.summary += " \xC2\xB7 " + m;
      if (effort != ai::EffortLevel::None) out.summary += " \xC2\xB7 " + std::string(ai::effort_word(effort));
    }
    if (book[i].rounds > 0)
      out.summary += fmt::format(
          " \xC2\xB7 {} rounds",
          s.kind == StepKind::Loop && slot.state == StepState::Failed ? book[i].rounds
                                                                       : book[i].rounds + 1);
    out.summary += " \xC2\xB7 " + seconds_text(book[i].spent);
  }
  for (const auto& note : notes) out.summary += "\n  " + note;
  const auto whole = [](double s) { return static_cast<uint64_t>(s); };
  out.summary +=
      fmt::format("\n  time: work {} \xC2\xB7 gate {} \xC2\xB7 queue {} \xC2\xB7 person {}",
                  short_duration(whole(agent_time)), short_duration(whole(check_time)),
                  short_duration(whole(check_wait)), short_duration(whole(ask_time)));

  if (!stopped()) {
    std::vector<std::pair<std::string, std::string>> leaves;
    for (size_t i = 0; i < run.steps.size(); ++i) {
      const WorkflowStep& s = run.steps[i];
      const StepSlot& slot = run.slots[i];
      if (slot.state == StepState::Failed) {
        if (slot.text == kCancelText) continue;
        bool loop_speaks = false;
        for (size_t l = 0; l < run.steps.size(); ++l)
          if (run.steps[l].kind == StepKind::Loop && !run.steps[l].steps.empty() &&
              run.steps[l].steps.back() == s.id && run.slots[l].state == StepState::Failed)
            loop_speaks = true;
        if (!loop_speaks) leaves.emplace_back(s.id, "failed: " + slot.text);
      } else if (slot.state == StepState::Done) {
        const bool consumed = std::any_of(run.steps.begin(), run.steps.end(), [&](const auto& o) {
          return in_list(o.after, s.id) || o.each == s.id ||
                 (o.kind == StepKind::Loop && in_list(o.steps, s.id));
        });
        if (!consumed && !platform::trim_unicode_space(slot.text).empty())
          leaves.emplace_back(s.id, slot.text);
      }
    }
    if (!leaves.empty()) {
      std::string body;
      for (const auto& [id, text] : leaves) {
        if (leaves.size() >= 2) body += "## " + id + "\n\n";
        body += platform::trim_unicode_space_end(text);
        body += "\n\n";
      }
      body = std::string(platform::trim_unicode_space_end(body));
      const std::string heading = out.word == "done"
                                      ? fmt::format("{} \xE2\x80\x94 the result:", name)
                                      : fmt::format("{} \xE2\x80\x94 the result ({}):", name, out.word);
      out.report = heading + "\n\n" + body;
      if (settings.crew) {
        CrewRegistry& crew = *settings.crew;
        const std::string label =
            fmt::format("subagent {} (workflow {}: its result)", settings.label, name);
        std::lock_guard lock(crew.notes_mu);
        crew.end_notes.push_back({settings.label, label, word_subagent_stop(label, false, body)});
        crew.note_count.store(crew.end_notes.size());
      }
    }
  }
  out.slots = std::move(run.slots);
  plan.steps = std::move(run.steps);
  out.plan = std::move(plan);
  return out;
}

std::vector<std::string> each_items(std::string_view answer) {
  std::vector<std::string> items;
  for (std::string_view line : workflow_lines(answer))
    if (auto t = platform::trim_unicode_space(line); !t.empty()) items.emplace_back(t);
  return items;
}

}  // namespace vx::core::workflow
