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
#include "platform/text/unicode_space.h"
#include "platform/text/utf8.h"
#include "platform/thread.h"

namespace vx::core::workflow {
namespace {

// A status file is looked at for its first line with text, within this head.
constexpr std::size_t kStatusHeadBytes = std::size_t{64} << 10;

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
    const std::string_view name =
        platform::trim_unicode_space(prompt.substr(open + 2, close - open - 2));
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
StepOutcome run_each(const StepLaunch& launch, const std::vector<std::string>& items, size_t lanes,
                     StepRunner& runner) {
  std::vector<std::optional<StepOutcome>> outcomes(items.size());
  std::atomic<size_t> next{0};
  const size_t workers = std::max<size_t>(1, std::min(lanes, items.size()));
  auto work = [&] {
    for (size_t k; (k = next.fetch_add(1)) < items.size();) {
      StepLaunch one = launch;
      one.prompt = fill_item(launch.prompt, items[k]);
      one.name = fmt::format("{}#{}", launch.name, k + 1);
      one.title = fmt::format("{} #{}", launch.title, k + 1);
      outcomes[k] = runner.step_stopped(launch.id) ? StepOutcome{false, std::string(kCancelText)}
                                                   : runner.run_agent(one);
    }
  };
  std::vector<platform::Thread> threads;
  for (size_t i = 1; i < workers; ++i)
    if (auto t = platform::Thread::start("vexmoor-wf-each", 0, work))
      threads.push_back(std::move(*t));
  work();
  for (auto& t : threads) t.join();
  // A stopped step reads as stopped, whatever its items managed before the stop.
  if (runner.step_stopped(launch.id)) return {false, std::string(kCancelText)};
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
  const bool cacheable = cache != nullptr && runs_a_model(launch.kind);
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
  if (!platform::open_regular_file(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600))
    return std::nullopt;
  return path;
}

// The first line with text, trimmed and cut to 256 bytes; empty for an unreadable file.
std::string status_line(const std::filesystem::path& path) {
  auto text = platform::read_file_head(path, kStatusHeadBytes);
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

std::string seconds_text(double s) {
  return fmt::format("{:.1f}s", s);
}

std::string first_line(std::string_view text) {
  return std::string(text.substr(0, text.find('\n')));
}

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
    const std::string_view name =
        platform::trim_unicode_space(prompt.substr(open + 2, close - open - 2));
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

namespace {

// The plan's name, or "workflow" for a plan without one.
std::string run_name(const WorkflowPlan& plan) {
  return plan.name.empty() ? std::string("workflow") : plan.name;
}

// One run's state, read and written by the calling thread only; the steps and the planner
// reach it through `results_`.
class RunLoop {
 public:
  RunLoop(const WorkflowPlan& plan, const RunSettings& settings, StepRunner& runner)
      : settings_(settings),
        runner_(runner),
        plan_(plan),
        run_{plan_.steps, std::vector<StepSlot>(plan_.steps.size())},
        book_(plan_.steps.size()),
        name_(run_name(plan_)),
        budget_(settings.lane_budget == 0 ? 1 : settings.lane_budget),
        told_(plan_.steps.size(), 0xFF) {
    restore_resumed_steps();
  }
  RunOutcome run();

 private:
  void restore_resumed_steps();
  bool ask_dismissed() const;
  bool stopped() const;
  void tell();
  std::optional<std::filesystem::path> status_base();
  void tell_status(std::string_view id, std::string_view line);
  void save();
  size_t weight(const WorkflowStep& s) const;
  std::vector<bool> skipped_now() const;

  // The loop.
  void drive();
  void skip_waiting_steps();
  void fail_stopped_waiting_steps();
  void start_ready_steps();
  bool waits_for_planner(const WorkflowStep& s) const;
  bool fits_lanes(const WorkflowStep& s) const;
  void poll_status_files();
  std::optional<RunnerMessage> next_message();
  void take_message(RunnerMessage m);

  // A step's start.
  void start_step(size_t i);
  StepLaunch launch_for(size_t i);
  void fill_task(std::string& prompt) const;
  void give_status_file(StepLaunch& launch);
  std::vector<std::string> step_inputs(const WorkflowStep& s) const;
  void spawn_step(StepLaunch launch, std::vector<std::string> inputs, size_t lanes);

  // A step's end.
  std::optional<bool> handle(const std::string& id, StepOutcome r);
  void drop_status_file(const std::string& id);
  void count_time(size_t i, const StepOutcome& r);
  bool round_of_loop_failed(size_t i, const StepOutcome& r);

  // Replanning.
  void start_round(bool failed);
  void replan_after(bool failed);
  void refuse_plan(const std::string& reason);
  void take_plan(WorkflowPlan next);
  void take_planner_answer(StepOutcome answer);

  // The end.
  void finish();
  RunOutcome outcome();
  std::string summary(const std::string& word) const;
  std::string step_line(size_t i) const;
  std::vector<std::pair<std::string, std::string>> leaves() const;
  bool loop_speaks_for(const std::string& id) const;
  bool consumed(const std::string& id) const;
  static std::string leaves_text(const std::vector<std::pair<std::string, std::string>>& leaves);
  std::string report_heading(const std::string& word) const;
  void note_for_crew(const std::string& body) const;

  const RunSettings& settings_;
  StepRunner& runner_;
  // A dynamic run's plan changes when a new one is taken; `run_.steps` follows it.
  WorkflowPlan plan_;
  StepGraphRun run_;
  std::vector<StepBook> book_;
  const std::string name_;
  const size_t budget_;
  double agent_time_ = 0, check_time_ = 0, check_wait_ = 0, ask_time_ = 0;
  std::vector<std::string> notes_;
  std::shared_ptr<Results> results_ = std::make_shared<Results>();
  std::vector<std::string> running_;
  std::vector<platform::Thread> threads_;
  const Clock::time_point run_start_ = Clock::now();
  // The states last told to the watcher; 0xFF: not told yet, so the first look tells all.
  std::vector<uint8_t> told_;
  std::vector<StatusFile> status_files_;
  std::optional<Clock::time_point> last_status_poll_;
  std::optional<std::filesystem::path> status_base_made_;
  std::vector<std::string> save_failures_;
  // Replanning a dynamic plan: one planner at a time, started after a step's result; the
  // loop goes on running steps while it works and takes its answer between them.
  bool planner_running_ = false, replan_again_ = false, failure_seen_ = false;
  uint32_t planner_rounds_ = 0;
};

RunOutcome RunLoop::run() {
  tell();
  drive();
  finish();
  return outcome();
}

void RunLoop::restore_resumed_steps() {
  if (!settings_.resume) return;
  const WorkflowRunRecord& resume = *settings_.resume;
  for (size_t i = 0; i < run_.slots.size() && i < resume.states.size(); ++i)
    if (resume.states[i].state == StepState::Done) {
      run_.slots[i] = {StepState::Done, resume.states[i].text, std::nullopt};
      if (i < resume.rounds.size()) book_[i].rounds = resume.rounds[i];
    }
}

// A dismissed question stops the whole run, whoever else knows of it.
bool RunLoop::ask_dismissed() const {
  for (size_t i = 0; i < run_.slots.size(); ++i)
    if (run_.steps[i].kind == StepKind::Ask && run_.slots[i].state == StepState::Failed &&
        run_.slots[i].text == kCancelText)
      return true;
  return false;
}

bool RunLoop::stopped() const {
  return (settings_.stopped && settings_.stopped()) || ask_dismissed();
}

void RunLoop::tell() {
  if (!settings_.on_event) return;
  told_.resize(run_.slots.size(), 0xFF);
  for (size_t i = 0; i < run_.slots.size(); ++i) {
    const StepSlot& slot = run_.slots[i];
    uint8_t state = 0;
    switch (slot.state) {
      case StepState::Waiting:
        state = 0;
        break;
      case StepState::Running:
        state = 1;
        break;
      case StepState::Done:
        state = 2;
        break;
      case StepState::Failed:
        state = slot.text == kCancelText ? 4 : 3;
        break;
      case StepState::Skipped:
        state = 4;
        break;
    }
    if (told_[i] == state) continue;
    told_[i] = state;
    // The state first: a view clears a finished step's old answer when the state moves.
    settings_.on_event({RunEvent::Kind::Step, run_.steps[i].id, state, book_[i].rounds, {}});
    if (state == 2 || state == 3)
      settings_.on_event(
          {RunEvent::Kind::Answer, run_.steps[i].id, state, book_[i].rounds, slot.text});
  }
}

std::optional<std::filesystem::path> RunLoop::status_base() {
  if (settings_.record_path) return settings_.record_path;
  if (!status_base_made_) status_base_made_ = made_status_base();
  if (!status_base_made_ || !make_private_dirs(*status_base_made_)) return std::nullopt;
  return status_base_made_;
}

void RunLoop::tell_status(std::string_view id, std::string_view line) {
  if (settings_.status) settings_.status(id, line);
}

void RunLoop::save() {
  if (!settings_.record_path) return;
  WorkflowRunRecord record{plan_, settings_.task, run_.slots, {}};
  for (const StepBook& b : book_) record.rounds.push_back(b.rounds);
  if (auto saved = save_run_record(*settings_.record_path, record); !saved) {
    const std::string line = "workflow: its state was not kept: " + saved.error();
    if (settings_.message) settings_.message(line);
    if (!in_list(save_failures_, line)) save_failures_.push_back(line);
  }
}

size_t RunLoop::weight(const WorkflowStep& s) const {
  switch (s.kind) {
    case StepKind::Check:
    case StepKind::Loop:
    case StepKind::Ask:
      return 0;
    case StepKind::Each:
      return s.lanes ? s.lanes : budget_;
    default:
      return 1;
  }
}

std::vector<bool> RunLoop::skipped_now() const {
  std::vector<bool> v;
  for (const auto& slot : run_.slots) v.push_back(slot.state == StepState::Skipped);
  return v;
}

void RunLoop::drive() {
  for (;;) {
    if (stopped()) {
      skip_waiting_steps();
    } else {
      fail_stopped_waiting_steps();
      start_ready_steps();
    }
    if (running_.empty() && !planner_running_) break;
    poll_status_files();
    if (std::optional<RunnerMessage> m = next_message()) take_message(std::move(*m));
  }
}

void RunLoop::skip_waiting_steps() {
  const auto before = skipped_now();
  for (auto& slot : run_.slots)
    if (slot.state == StepState::Waiting) slot.state = StepState::Skipped;
  if (skipped_now() != before) save();
}

// A step the person stopped before it started ends at once, as one stopped while it ran
// does: what waits on it is skipped, `always` steps spared. (An ask step is taken back as it
// starts: only a dismissed question stops the whole run.)
void RunLoop::fail_stopped_waiting_steps() {
  bool changed = false;
  for (size_t i = 0; i < run_.slots.size(); ++i)
    if (run_.slots[i].state == StepState::Waiting && run_.steps[i].kind != StepKind::Ask &&
        runner_.step_stopped(run_.steps[i].id)) {
      record_step_result(run_, i, true, std::string(kCancelText));
      changed = true;
    }
  if (!changed) return;
  save();
  tell();
}

void RunLoop::start_ready_steps() {
  for (bool changed = true; changed;) {
    changed = false;
    for (size_t i : ready_steps(run_.slots, run_.steps)) {
      const WorkflowStep& s = run_.steps[i];
      if (s.kind == StepKind::Loop) {
        const auto last =
            s.steps.empty() ? std::optional<std::string>() : done_answer(run_, s.steps.back());
        record_step_result(run_, i, false, last.value_or(""));
        save();
        changed = true;
        continue;
      }
      if (waits_for_planner(s) || !fits_lanes(s)) continue;
      start_step(i);
    }
  }
}

// An `always` step that would start only because of a failure waits for the planner, which
// may bring the repair first.
bool RunLoop::waits_for_planner(const WorkflowStep& s) const {
  return planner_running_ && s.always &&
         std::any_of(s.after.begin(), s.after.end(), [&](const std::string& a) {
           const auto p = step_index(run_.steps, a);
           return p && (run_.slots[*p].state == StepState::Failed ||
                        run_.slots[*p].state == StepState::Skipped);
         });
}

bool RunLoop::fits_lanes(const WorkflowStep& s) const {
  size_t in_use = 0;
  for (const auto& id : running_)
    if (auto p = step_index(run_.steps, id)) in_use += weight(run_.steps[*p]);
  const bool weighs = weight(s) > 0;
  return !(in_use != 0 && weighs && in_use + weight(s) > budget_);
}

void RunLoop::poll_status_files() {
  if (status_files_.empty() ||
      (last_status_poll_ && Clock::now() - *last_status_poll_ < std::chrono::seconds(1)))
    return;
  last_status_poll_ = Clock::now();
  for (StatusFile& f : status_files_)
    if (std::string line = status_line(f.path); line != f.last_line) {
      f.last_line = line;
      tell_status(f.id, line);
    }
}

// Never waits longer than 100 ms, so that the session's stop is seen promptly.
std::optional<RunnerMessage> RunLoop::next_message() {
  std::unique_lock lock(results_->mu);
  results_->cv.wait_for(lock, std::chrono::milliseconds(100),
                        [&] { return !results_->queue.empty(); });
  if (results_->queue.empty()) return std::nullopt;
  RunnerMessage m = std::move(results_->queue.front());
  results_->queue.pop_front();
  return m;
}

void RunLoop::take_message(RunnerMessage m) {
  if (m.planner) {
    take_planner_answer(std::move(m.outcome));
    return;
  }
  const auto failed = handle(m.id, std::move(m.outcome));
  if (!failed) return;
  save();
  tell();
  if (plan_.dynamic && !stopped()) replan_after(*failed);
}

void RunLoop::start_step(size_t i) {
  const WorkflowStep& s = run_.steps[i];
  running_.push_back(s.id);
  run_.slots[i].state = StepState::Running;
  book_[i].started = Clock::now();
  StepLaunch launch = launch_for(i);
  std::vector<std::string> inputs = step_inputs(s);
  const size_t lanes = s.lanes ? s.lanes : budget_;
  save();
  tell();
  spawn_step(std::move(launch), std::move(inputs), lanes);
}

StepLaunch RunLoop::launch_for(size_t i) {
  const WorkflowStep& s = run_.steps[i];
  StepLaunch launch;
  launch.id = s.id;
  launch.todo_step = s.todo_step;
  launch.kind = s.kind;
  launch.agent = s.agent;
  launch.command = s.command;
  launch.minutes = s.minutes;
  launch.name = fmt::format("{}-{}", settings_.label, s.id);
  launch.title = fmt::format("{} \xC2\xB7 {}", name_, s.id);
  launch.model = s.model.value_or(settings_.default_model);
  launch.own_model = s.model;
  launch.effort = s.effort != ai::EffortLevel::None ? s.effort : settings_.default_effort;
  launch.prompt = expand_step_prompt(run_, i);
  fill_task(launch.prompt);
  if (s.minutes) launch.deadline = Clock::now() + std::chrono::minutes(s.minutes);
  give_status_file(launch);
  launch.isolate = s.isolate;
  launch.required = s.required;
  return launch;
}

// {{task}} is the person's words; filled after the steps' references.
void RunLoop::fill_task(std::string& prompt) const {
  for (size_t at = 0; (at = prompt.find("{{", at)) != std::string::npos;) {
    const size_t close = prompt.find("}}", at + 2);
    if (close == std::string::npos) break;
    const auto inner =
        platform::trim_unicode_space(std::string_view(prompt).substr(at + 2, close - at - 2));
    if (platform::eq_ignore_ascii_case(inner, "task")) {
      prompt.replace(at, close + 2 - at, settings_.task);
      at += settings_.task.size();
    } else {
      at = close + 2;
    }
  }
}

void RunLoop::give_status_file(StepLaunch& launch) {
  if (const auto base = status_base())
    if (auto status = make_status_file(*base, launch.id)) {
      launch.env.emplace_back("VEXMOOR_STEP_STATUS", status->string());
      status_files_.push_back({launch.id, *status, {}});
    }
}

// An each step's items, or a pick step's options.
std::vector<std::string> RunLoop::step_inputs(const WorkflowStep& s) const {
  std::vector<std::string> inputs;
  if (s.kind == StepKind::Each)
    if (auto src = done_answer(run_, s.each)) inputs = each_items(*src);
  if (s.kind == StepKind::Pick)
    for (const auto& id : s.after)
      if (auto answer = done_answer(run_, id))
        inputs.push_back(fmt::format("### {}\n{}", id, *answer));
  return inputs;
}

void RunLoop::spawn_step(StepLaunch launch, std::vector<std::string> inputs, size_t lanes) {
  const std::string id = launch.id;
  const AnswerCache* cache = settings_.cache ? &*settings_.cache : nullptr;
  auto body = [results = results_, &runner = runner_, launch = std::move(launch),
               inputs = std::move(inputs), lanes, cache] {
    results->send(launch.id, run_step_cached(launch, inputs, lanes, runner, cache));
  };
  auto thread = platform::Thread::start("vexmoor-wf-step", 0, std::move(body));
  if (thread)
    threads_.push_back(std::move(*thread));
  else
    results_->send(
        id, {false, fmt::format("the step did not start: {}", std::strerror(thread.error()))});
}

// Whether the step failed; none when its result was dropped (a new plan let it go).
std::optional<bool> RunLoop::handle(const std::string& id, StepOutcome r) {
  std::erase(running_, id);
  drop_status_file(id);
  const auto pos = step_index(run_.steps, id);
  if (!pos) return std::nullopt;
  const size_t i = *pos;
  book_[i].cached = r.cached;
  count_time(i, r);
  if (round_of_loop_failed(i, r)) return true;
  if (run_.steps[i].kind == StepKind::Ask && !r.ok && r.text == kCancelText)
    cancel_step(run_, i);
  else
    record_step_result(run_, i, !r.ok, r.text);
  return !r.ok;
}

void RunLoop::drop_status_file(const std::string& id) {
  std::erase_if(status_files_, [&](const StatusFile& f) {
    if (f.id != id) return false;
    std::error_code ec;
    std::filesystem::remove(f.path, ec);
    if (!f.last_line.empty()) tell_status(f.id, "");
    return true;
  });
  if (status_files_.empty() && status_base_made_) {
    std::error_code ec;
    // Only when empty: the run's directory, then the one named for this run.
    if (std::filesystem::remove(*status_base_made_, ec))
      std::filesystem::remove(status_base_made_->parent_path(), ec);
  }
}

void RunLoop::count_time(size_t i, const StepOutcome& r) {
  if (!book_[i].started) return;
  const StepKind kind = run_.steps[i].kind;
  const double took = std::chrono::duration<double>(Clock::now() - *book_[i].started).count();
  book_[i].started.reset();
  book_[i].spent += took;
  if (kind == StepKind::Check) {
    const double waited = std::min(took, static_cast<double>(r.queued_ms) / 1000.0);
    check_wait_ += waited;
    check_time_ += took - waited;
  } else if (kind == StepKind::Ask) {
    ask_time_ += took;
  } else if (kind != StepKind::Loop) {
    agent_time_ += took;
  }
}

// A failed step that ends a loop starts the loop's next round, or fails the loop once its
// rounds are spent; false when the failure is the step's own.
bool RunLoop::round_of_loop_failed(size_t i, const StepOutcome& r) {
  const auto loop = r.ok ? std::nullopt : loop_ending_with(run_, i);
  if (!loop || stopped() || r.text == kCancelText) return false;
  const uint32_t max = run_.steps[*loop].max ? run_.steps[*loop].max : 3;
  book_[*loop].rounds += 1;
  if (book_[*loop].rounds >= max) {
    record_step_result(run_, i, true, r.text);
    run_.slots[*loop].state = StepState::Failed;
    run_.slots[*loop].text =
        fmt::format("`{}` still failed after {} rounds: {}", run_.steps[i].id, max, r.text);
    skip_dependants(run_, *loop, false);
  } else {
    run_.slots[i].state = StepState::Failed;
    run_.slots[i].text = r.text;
    reset_loop_round(run_, *loop);
    for (const auto& member : run_.steps[*loop].steps)
      if (auto m = step_index(run_.steps, member)) book_[*m].rounds = book_[*loop].rounds;
  }
  return true;
}

void RunLoop::start_round(bool failed) {
  const bool open = std::any_of(run_.slots.begin(), run_.slots.end(), [](const StepSlot& s) {
    return s.state == StepState::Waiting || s.state == StepState::Running;
  });
  if (!open && !failed) return;
  plan_.steps = run_.steps;
  PlannerJob job;
  job.name = fmt::format("{}-plan{}", settings_.label, ++planner_rounds_);
  job.title = "look over the plan";
  job.prompt = build_replan_prompt(plan_, run_.slots, settings_.task);
  job.model = plan_.planner_model;
  job.effort = plan_.planner_effort != ai::EffortLevel::None ? plan_.planner_effort
                                                             : settings_.default_effort;
  auto thread =
      platform::Thread::start("vexmoor-wf-plan", 0, [results = results_, &runner = runner_, job] {
        results->send(job.name, runner.run_planner(job), true);
      });
  if (!thread) {
    notes_.push_back(fmt::format("the planner did not start: {}", std::strerror(thread.error())));
    return;
  }
  threads_.push_back(std::move(*thread));
  planner_running_ = true;
}

void RunLoop::replan_after(bool failed) {
  if (planner_running_) {
    replan_again_ = true;
    failure_seen_ = failure_seen_ || failed;
    return;
  }
  start_round(failed);
}

void RunLoop::refuse_plan(const std::string& reason) {
  std::string line = "a new plan was refused, the old one kept: " + reason;
  if (settings_.message) settings_.message(line);
  notes_.push_back(std::move(line));
}

void RunLoop::take_plan(WorkflowPlan next) {
  plan_.steps = run_.steps;
  const std::vector<WorkflowStep> old_steps = run_.steps;
  std::vector<StepSlot> slots = run_.slots;
  if (auto refused = merge_replanned_plan(plan_, slots, std::move(next))) {
    refuse_plan(*refused);
    return;
  }
  std::vector<StepBook> rebuilt;
  // What the watcher was told follows the steps by id: the new plan may add, drop or move.
  std::vector<uint8_t> told_now;
  for (const WorkflowStep& s : plan_.steps) {
    const auto old = step_index(old_steps, s.id);
    rebuilt.push_back(old ? book_[*old] : StepBook{});
    told_now.push_back(old && *old < told_.size() ? told_[*old] : uint8_t{0xFF});
  }
  book_ = std::move(rebuilt);
  told_ = std::move(told_now);
  run_.steps = plan_.steps;
  run_.slots = std::move(slots);
  if (settings_.on_plan) settings_.on_plan(plan_);
  save();
}

void RunLoop::take_planner_answer(StepOutcome answer) {
  if (!stopped()) {
    if (!answer.ok) {
      if (answer.text != kCancelText) refuse_plan(answer.text);
    } else if (ReplanVerdict v = read_replan_answer(plan_, answer.text); !v.keep) {
      if (v.plan)
        take_plan(std::move(*v.plan));
      else
        refuse_plan(v.refusal);
    }
  }
  planner_running_ = false;
  const bool again = replan_again_ && plan_.dynamic && !stopped();
  const bool failed = failure_seen_;
  replan_again_ = failure_seen_ = false;
  if (again) start_round(failed);
}

void RunLoop::finish() {
  for (auto& t : threads_) t.join();
  if (std::any_of(run_.slots.begin(), run_.slots.end(),
                  [](const StepSlot& s) { return s.state == StepState::Waiting; })) {
    notes_.emplace_back("nothing could start: the steps left wait on each other");
    for (auto& slot : run_.slots)
      if (slot.state == StepState::Waiting) slot.state = StepState::Skipped;
  }
  save();
  tell();
  notes_.insert(notes_.end(), save_failures_.begin(), save_failures_.end());
}

RunOutcome RunLoop::outcome() {
  RunOutcome out;
  const bool any_failed = std::any_of(run_.slots.begin(), run_.slots.end(), [](const StepSlot& s) {
    return s.state == StepState::Failed || s.state == StepState::Skipped;
  });
  out.word = stopped() ? "stopped" : any_failed ? "failed" : "done";
  out.summary = summary(out.word);
  if (!stopped()) {
    const auto found = leaves();
    if (!found.empty()) {
      const std::string body = leaves_text(found);
      out.report = report_heading(out.word) + "\n\n" + body;
      note_for_crew(body);
    }
  }
  out.slots = std::move(run_.slots);
  plan_.steps = std::move(run_.steps);
  out.plan = std::move(plan_);
  return out;
}

std::string RunLoop::summary(const std::string& word) const {
  std::string text =
      fmt::format("{}: {} in {}", name_, word,
                  seconds_text(std::chrono::duration<double>(Clock::now() - run_start_).count()));
  for (size_t i = 0; i < run_.steps.size(); ++i) text += step_line(i);
  for (const auto& note : notes_) text += "\n  " + note;
  const auto whole = [](double s) { return static_cast<uint64_t>(s); };
  text += fmt::format("\n  time: work {} \xC2\xB7 gate {} \xC2\xB7 queue {} \xC2\xB7 person {}",
                      short_duration(whole(agent_time_)), short_duration(whole(check_time_)),
                      short_duration(whole(check_wait_)), short_duration(whole(ask_time_)));
  return text;
}

std::string RunLoop::step_line(size_t i) const {
  const WorkflowStep& s = run_.steps[i];
  const StepSlot& slot = run_.slots[i];
  std::string state;
  switch (slot.state) {
    case StepState::Waiting:
      state = "waiting";
      break;
    case StepState::Running:
      state = "running";
      break;
    case StepState::Done:
      state = book_[i].cached ? "cached" : "done";
      break;
    case StepState::Failed:
      state = "failed: " + first_line(slot.text);
      break;
    case StepState::Skipped:
      state = "skipped";
      break;
  }
  std::string line = fmt::format("\n  {} \xC2\xB7 {} \xC2\xB7 {}", s.id, kind_word(s.kind), state);
  if (runs_a_model(s.kind)) {
    const ai::EffortLevel effort =
        s.effort != ai::EffortLevel::None ? s.effort : settings_.default_effort;
    if (const std::string m = s.model.value_or(settings_.default_model); !m.empty())
      line += " \xC2\xB7 " + m;
    if (effort != ai::EffortLevel::None)
      line += " \xC2\xB7 " + std::string(ai::effort_word(effort));
  }
  if (book_[i].rounds > 0)
    line += fmt::format(" \xC2\xB7 {} rounds",
                        s.kind == StepKind::Loop && slot.state == StepState::Failed
                            ? book_[i].rounds
                            : book_[i].rounds + 1);
  line += " \xC2\xB7 " + seconds_text(book_[i].spent);
  return line;
}

// The results nothing else in the run took in: the failures no loop speaks for and the
// answers no later step reads.
std::vector<std::pair<std::string, std::string>> RunLoop::leaves() const {
  std::vector<std::pair<std::string, std::string>> found;
  for (size_t i = 0; i < run_.steps.size(); ++i) {
    const WorkflowStep& s = run_.steps[i];
    const StepSlot& slot = run_.slots[i];
    if (slot.state == StepState::Failed) {
      if (slot.text == kCancelText) continue;
      if (!loop_speaks_for(s.id)) found.emplace_back(s.id, "failed: " + slot.text);
    } else if (slot.state == StepState::Done) {
      if (!consumed(s.id) && !platform::trim_unicode_space(slot.text).empty())
        found.emplace_back(s.id, slot.text);
    }
  }
  return found;
}

bool RunLoop::loop_speaks_for(const std::string& id) const {
  bool speaks = false;
  for (size_t l = 0; l < run_.steps.size(); ++l)
    if (run_.steps[l].kind == StepKind::Loop && !run_.steps[l].steps.empty() &&
        run_.steps[l].steps.back() == id && run_.slots[l].state == StepState::Failed)
      speaks = true;
  return speaks;
}

bool RunLoop::consumed(const std::string& id) const {
  return std::any_of(run_.steps.begin(), run_.steps.end(), [&](const auto& o) {
    return in_list(o.after, id) || o.each == id ||
           (o.kind == StepKind::Loop && in_list(o.steps, id));
  });
}

// One leaf's text alone; several each under its step's id.
std::string RunLoop::leaves_text(const std::vector<std::pair<std::string, std::string>>& leaves) {
  std::string body;
  for (const auto& [id, text] : leaves) {
    if (leaves.size() >= 2) body += "## " + id + "\n\n";
    body += platform::trim_unicode_space_end(text);
    body += "\n\n";
  }
  return std::string(platform::trim_unicode_space_end(body));
}

std::string RunLoop::report_heading(const std::string& word) const {
  return word == "done" ? fmt::format("{} \xE2\x80\x94 the result:", name_)
                        : fmt::format("{} \xE2\x80\x94 the result ({}):", name_, word);
}

// The result waits in the crew's end notes for the session model's next request.
void RunLoop::note_for_crew(const std::string& body) const {
  if (!settings_.crew) return;
  CrewRegistry& crew = *settings_.crew;
  const std::string label =
      fmt::format("subagent {} (workflow {}: its result)", settings_.label, name_);
  std::lock_guard lock(crew.notes_mu);
  crew.end_notes.push_back({settings_.label, label, word_subagent_stop(label, false, body)});
  crew.note_count.store(crew.end_notes.size());
}

}  // namespace

RunOutcome run_workflow(const WorkflowPlan& plan, const RunSettings& settings, StepRunner& runner) {
  return RunLoop(plan, settings, runner).run();
}

std::vector<std::string> each_items(std::string_view answer) {
  std::vector<std::string> items;
  for (std::string_view line : workflow_lines(answer))
    if (auto t = platform::trim_unicode_space(line); !t.empty()) items.emplace_back(t);
  return items;
}

}  // namespace vx::core::workflow
