// The runner reports states; the view keeps clocks, rows and the summary itself, so that a
// run's record reads the same whether its end came from the runner or from a stop.
#include "tui/workflow/runs.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/lang/lang.h"
#include "core/todo/service.h"
#include "core/workflow/graph.h"
#include "platform/text/text.h"
#include "platform/text/unicode_space.h"
#include "platform/text/utf8.h"
#include "tui/app/state.h"
#include "tui/todo/window.h"
#include "tui/transcript/rows.h"

namespace vx::tui {
namespace {

namespace wf = core::workflow;
using core::todo::TodoEdit;
using core::todo::TodoItem;
using core::todo::TodoState;

// claude-opus-4-1@acct gives opus; another model's name is kept up to its account.
std::string short_model(std::string_view model) {
  model = model.substr(0, model.find('@'));
  if (!model.starts_with("claude-")) return std::string(model);
  std::string_view rest = model.substr(7);
  if (!rest.empty() && (rest[0] == '-' || (rest[0] >= '0' && rest[0] <= '9')))
    return std::string(rest);
  const size_t end = rest.find_first_of("-0123456789");
  return std::string(rest.substr(0, end));
}

// The steps a step names: its `after`, a loop's `steps` and its `each` source.
std::vector<size_t> named_steps(const std::vector<wf::WorkflowStep>& steps, size_t i) {
  std::vector<size_t> out;
  const auto add = [&](std::string_view id) {
    for (size_t k = 0; k < steps.size(); ++k)
      if (steps[k].id == id && std::find(out.begin(), out.end(), k) == out.end()) out.push_back(k);
  };
  for (const auto& a : steps[i].after) add(a);
  for (const auto& s : steps[i].steps) add(s);
  if (!steps[i].each.empty()) add(steps[i].each);
  return out;
}

void stop_clock(StepView& v, platform::MonoTime now) {
  if (!v.started) return;
  if (now > *v.started) v.elapsed += now - *v.started;
  v.started.reset();
}

std::optional<size_t> find_run(const std::vector<WorkflowRun>& runs, std::string_view id) {
  for (size_t i = 0; i < runs.size(); ++i)
    if (runs[i].run_id == id) return i;
  return std::nullopt;
}

// The run of that id; failing that, the first placeholder that waits for an id takes it.
std::optional<size_t> find_or_bind_run(std::vector<WorkflowRun>& runs, std::string_view id) {
  if (auto found = find_run(runs, id)) return found;
  for (size_t i = 0; i < runs.size(); ++i)
    if (runs[i].run_id.empty() && !runs[i].finished) {
      runs[i].run_id = std::string(id);
      return i;
    }
  return std::nullopt;
}

StepView* find_step(WorkflowRun& run, std::string_view name) {
  for (StepView& v : run.steps)
    if (v.name == name) return &v;
  return nullptr;
}

// --- the todo mirror ---

struct TodoLook {
  size_t position = 0;
  TodoItem item;
};

std::optional<TodoLook> look_up(App& app, uint32_t id) {
  std::optional<TodoLook> out;
  if (!app.todo.list) return out;
  app.todo.list->read_locked([&](const core::todo::TodoList& list) {
    for (size_t i = 0; i < list.items.size(); ++i)
      if (list.items[i].id == id) out = TodoLook{i, list.items[i]};
  });
  return out;
}

bool merge(App& app, TodoEdit edit, platform::MonoTime now) {
  // A workflow's rows are the harness's, not the person's.
  return app.todo.list && !app.todo.list->merge(edit, now, core::todo::TodoEditBy::Harness);
}

bool unedited(const TodoLink& link, const TodoItem& item) {
  return item.text == link.title && item.state == link.state;
}

void refresh_todo_link(App& app, TodoLink& link) {
  if (auto found = look_up(app, link.todo_id)) {
    link.title = found->item.text;
    link.state = found->item.state;
  }
}

bool link_still_planned(const TodoLink& link, const wf::WorkflowPlan& plan) {
  const auto has_step = [&](std::string_view id) {
    return std::any_of(plan.steps.begin(), plan.steps.end(),
                       [&](const wf::WorkflowStep& s) { return s.id == id; });
  };
  if (!link.item) return has_step(link.key);
  return std::any_of(plan.todo.begin(), plan.todo.end(), [&](const wf::WorkflowTodo& t) {
    if (t.text != link.key) return false;
    if (!link.item_id) return !t.step;
    return t.step == link.item_id && has_step(*link.item_id);
  });
}

// Adds a step at the end of the list; its id, or none when the list refused it.
std::optional<uint32_t> add_todo_step(App& app, const std::string& title, bool done,
                                      platform::MonoTime now) {
  if (!app.todo.list) return std::nullopt;
  size_t at = 0;
  app.todo.list->read_locked([&](const core::todo::TodoList& list) { at = list.items.size(); });
  if (!merge(app, TodoEdit{TodoEdit::Add{at, title}}, now)) return std::nullopt;
  std::optional<uint32_t> id;
  app.todo.list->read_locked([&](const core::todo::TodoList& list) {
    if (at < list.items.size()) id = list.items[at].id;
  });
  if (id && done)
    if (auto found = look_up(app, *id))
      (void)merge(app, TodoEdit{TodoEdit::SetState{found->position, TodoState::Done}}, now);
  return id;
}

void upsert_linked_todo_step(App& app, TodoLink key, const std::string& title, bool done,
                             platform::MonoTime now) {
  auto& links = app.workflows.runs.links;
  const auto same = [&](const TodoLink& l) {
    return l.item == key.item && l.key == key.key && l.item_id == key.item_id;
  };
  auto it = std::find_if(links.begin(), links.end(), same);
  if (it == links.end()) {
    const auto id = add_todo_step(app, title, done, now);
    if (!id) return;
    key.todo_id = *id;
    refresh_todo_link(app, key);
    links.push_back(std::move(key));
    return;
  }
  auto found = look_up(app, it->todo_id);
  if (!found || found->item.state == TodoState::Done || !unedited(*it, found->item)) return;
  const std::string tidy = core::todo::tidy_step_text(title);
  if (tidy != found->item.text)
    (void)merge(app, TodoEdit{TodoEdit::Reword{found->position, tidy}}, now);
  if (done)
    if (auto again = look_up(app, it->todo_id))
      (void)merge(app, TodoEdit{TodoEdit::SetState{again->position, TodoState::Done}}, now);
  refresh_todo_link(app, *it);
}

// A plan step that is a todo step of the session is tied to that step, never
// to a copy of it.
void link_own_todo_step(App& app, TodoLink key, uint32_t todo_id) {
  auto& links = app.workflows.runs.links;
  if (std::any_of(links.begin(), links.end(),
                  [&](const TodoLink& l) { return !l.item && l.key == key.key; }))
    return;
  if (!look_up(app, todo_id)) return;
  key.todo_id = todo_id;
  key.own = true;
  refresh_todo_link(app, key);
  links.push_back(std::move(key));
}

// "scan: Find the code…": the id and the prompt's first line with text, cut to 80
// characters.
std::string step_title(const wf::WorkflowStep& s) {
  for (std::string_view line : wf::workflow_lines(s.prompt)) {
    const std::string_view t = platform::trim_unicode_space(line);
    if (t.empty()) continue;
    std::string title = s.id + ": ";
    platform::single_line_prefix(title, t, 80);
    return title;
  }
  return s.id;
}

void set_todo_state(App& app, TodoLink& link, uint8_t state, platform::MonoTime now) {
  auto found = look_up(app, link.todo_id);
  if (!found) return;
  const TodoItem& item = found->item;
  if (link.item) {
    if (!unedited(link, item)) return;
    if (state == kStepRunning) return;
    if (state != kStepWaiting && item.state == TodoState::Done) return;
  }
  TodoEdit edit;
  switch (state) {
    case kStepWaiting:
      edit = TodoEdit{TodoEdit::SetState{found->position, TodoState::Todo}};
      break;
    case kStepRunning:
      edit = TodoEdit{TodoEdit::SetState{found->position, TodoState::Doing}};
      break;
    case kStepDone:
      edit = TodoEdit{TodoEdit::SetState{found->position, TodoState::Done}};
      break;
    default:
      // A stopped run leaves the person's own step open: the next run takes it up.
      if (link.own && state != kStepFailed)
        edit = TodoEdit{TodoEdit::SetState{found->position, TodoState::Todo}};
      else
        edit =
            TodoEdit{TodoEdit::Block{found->position, state == kStepFailed ? "failed" : "stopped"}};
  }
  // A step already in that state is left as it is (a merge would count it as the person's).
  if (const auto* set = std::get_if<TodoEdit::SetState>(&edit.edit);
      set && set->state == item.state)
    return;
  if (std::holds_alternative<TodoEdit::Block>(edit.edit) && item.state == TodoState::Blocked)
    return;
  (void)merge(app, std::move(edit), now);
  refresh_todo_link(app, link);
}

// The todo steps tied to a plan step follow its state.
void follow_step_in_todo(App& app, std::string_view step, uint8_t state, platform::MonoTime now) {
  const std::string_view key = step.substr(0, step.find('#'));
  bool touched = false;
  for (TodoLink& link : app.workflows.runs.links) {
    const bool mine = link.item ? link.item_id && *link.item_id == key : link.key == key;
    if (!mine) continue;
    set_todo_state(app, link, state, now);
    touched = true;
  }
  if (close_finished_groups(app, now))
    for (TodoLink& link : app.workflows.runs.links) refresh_todo_link(app, link);
  if (touched) relayout_todo(app.todo);
}

// --- summaries ---

std::string run_summary(WorkflowRun& run, bool stopped, platform::MonoTime now) {
  std::uint64_t tokens = 0;
  bool any_stopped = false, any_failed = false;
  std::chrono::steady_clock::duration steps_time{};
  for (StepView& v : run.steps) {
    stop_clock(v, now);
    if (v.state == kStepWaiting || v.state == kStepRunning) {
      v.state = kStepStopped;
      step_row_text(v);
    }
    any_stopped = any_stopped || v.state == kStepStopped;
    any_failed = any_failed || v.state == kStepFailed;
    tokens += v.tokens;
    steps_time += v.elapsed;
  }
  const std::string_view word = stopped || any_stopped ? "stopped" : any_failed ? "failed" : "done";
  run.stopped = word == "stopped";
  const auto whole = [](std::chrono::steady_clock::duration d) {
    return static_cast<std::uint64_t>(
        std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(d).count()));
  };
  const std::uint64_t wall = now > run.started ? whole(now - run.started) : 0;
  const std::uint64_t sum = whole(steps_time);
  return fmt::format("{} in {} · {} tokens · {} saved by running side by side", word,
                     format_minutes_seconds(wall), step_tokens_text(tokens),
                     format_minutes_seconds(sum > wall ? sum - wall : 0));
}

std::string finished_notice(const WorkflowRun& run) {
  return fmt::format(fmt::runtime(core::translate("workflow {}: {} — /workflow status: its steps")),
                     run.plan.name.empty() ? std::string("workflow") : run.plan.name, run.summary);
}

// A run with no loop step and no dynamic plan is over once every step finished (or, after
// the person asked it to stop, once nothing runs).
void completion_check(App& app, size_t at, platform::MonoTime now) {
  WorkflowRun& run = app.workflows.runs.runs[at];
  if (run.finished) return;
  const bool has_loop = std::any_of(run.plan.steps.begin(), run.plan.steps.end(),
                                    [](const auto& s) { return s.kind == wf::StepKind::Loop; });
  if ((has_loop || run.plan.dynamic) && !run.stop_asked) return;
  for (const StepView& v : run.steps) {
    if (v.state == kStepRunning && run.stop_asked) return;
    if (!run.stop_asked && v.state < kStepDone) return;
  }
  if (auto notice = finish_workflow_run(app.workflows.runs.runs, run.run_id, false, now))
    push_notice(app, *notice, StyleSlot::text);
}

void on_started(App& app, const core::workflow::RunNews& n, platform::MonoTime now) {
  if (!n.plan) return;
  auto& w = app.workflows.runs;
  w.mirror_run = n.label;
  w.links.clear();
  mirror_plan_into_todo(app, *n.plan, now);
  if (find_run(w.runs, n.label)) return;
  for (WorkflowRun& r : w.runs)
    if (r.run_id.empty() && !r.finished && r.plan.name == n.plan->name) {
      r.run_id = n.label;
      return;
    }
  if (n.plan->steps.empty()) return;
  WorkflowRun run;
  run.run_id = n.label;
  run.plan = *n.plan;
  run.task = n.task;
  run.model = n.model;
  run.effort = n.effort;
  run.steps = workflow_run_state(run.plan.steps, run.model, run.effort, {});
  run.started = now;
  w.runs.push_back(std::move(run));
}

// A step told to wait while its view waits already: the runner's first word on every step,
// or a walk-on's. Only a step set back to waiting (a restart, a loop's next round) reopens
// what it ties in the todo list, so a plan's item written done stays done at the start.
bool waits_already(App& app, const core::workflow::RunNews& n) {
  if (n.event.state != kStepWaiting) return false;
  const auto at = find_run(app.workflows.runs.runs, n.label);
  if (!at) return false;
  const StepView* v = find_step(app.workflows.runs.runs[*at], n.event.step);
  return v && v->state == kStepWaiting;
}

void on_step(App& app, const core::workflow::RunNews& n, platform::MonoTime now) {
  const auto& e = n.event;
  if (app.workflows.runs.mirror_run == n.label && !waits_already(app, n))
    follow_step_in_todo(app, e.step, e.state, now);
  const auto at = find_or_bind_run(app.workflows.runs.runs, n.label);
  if (!at) return;
  WorkflowRun& run = app.workflows.runs.runs[*at];
  StepView* v = find_step(run, e.step);
  if (e.state == kStepWaiting && run.finished) {
    if (!v) return;
    run.finished.reset();
    run.stopped = false;
    run.summary.clear();
    // The run goes on again: the stop asked of its earlier round no longer stands.
    run.stop_asked = false;
  }
  if (!v) return;
  if (e.state == kStepRunning) {
    // A late "running" of a round that already finished is stale.
    if (v->state >= kStepDone && v->round >= e.round && v->running == 0 && e.round != 0) return;
    if (!v->started) v->started = now;
    v->running = 1;
  } else {
    stop_clock(*v, now);
    v->running = 0;
  }
  if (e.state != kStepFailed) {
    v->summary.clear();
    v->answer.clear();
  }
  v->state = e.state;
  // A new round counts its items afresh.
  if (e.round > v->round) v->items_done = 0;
  v->round = std::max(v->round, e.round);
  step_row_text(*v);
  completion_check(app, *at, now);
}

void on_answer(App& app, const core::workflow::RunNews& n) {
  const auto at = find_or_bind_run(app.workflows.runs.runs, n.label);
  if (!at) return;
  WorkflowRun& run = app.workflows.runs.runs[*at];
  if (StepView* v = find_step(run, n.event.step)) {
    v->summary = answer_summary_line(n.event.text);
    v->answer = answer_full_text(n.event.text);
    step_row_text(*v);
  }
  // The steps that take their items from this answer learn how many there are; the run
  // keeps one view per plan step, in plan order.
  const auto items = static_cast<std::uint32_t>(
      std::min<std::size_t>(wf::each_items(n.event.text).size(), UINT32_MAX));
  for (std::size_t i = 0; i < run.plan.steps.size() && i < run.steps.size(); ++i)
    if (run.plan.steps[i].kind == wf::StepKind::Each && run.plan.steps[i].each == n.event.step) {
      run.steps[i].items_expected = items;
      step_row_text(run.steps[i]);
    }
}

// A running step's status line: the run is found by its id alone, a placeholder run is not
// bound to it.
void on_note(App& app, const core::workflow::RunNews& n) {
  auto& runs = app.workflows.runs.runs;
  const auto run = std::find_if(runs.begin(), runs.end(),
                                [&](const WorkflowRun& r) { return r.run_id == n.label; });
  if (run == runs.end()) return;
  if (StepView* v = find_step(*run, n.event.step)) {
    v->note.clear();
    platform::push_terminal_safe(n.event.text, v->note);
  }
}

// A dynamic run's planner changed its steps: the view and the todo mirror follow, steps
// kept by id keeping their state.
void on_plan_changed(App& app, const core::workflow::RunNews& n, platform::MonoTime now) {
  if (!n.plan) return;
  if (app.workflows.runs.mirror_run == n.label) mirror_plan_into_todo(app, *n.plan, now);
  const auto at = find_or_bind_run(app.workflows.runs.runs, n.label);
  if (!at) return;
  WorkflowRun& run = app.workflows.runs.runs[*at];
  // What the planner changed stands over the run's steps: the steps it added and dropped.
  std::size_t added = 0, removed = 0;
  for (const wf::WorkflowStep& s : n.plan->steps)
    if (std::none_of(run.steps.begin(), run.steps.end(),
                     [&](const StepView& v) { return v.name == s.id; }))
      ++added;
  for (const StepView& v : run.steps)
    if (std::none_of(n.plan->steps.begin(), n.plan->steps.end(),
                     [&](const wf::WorkflowStep& s) { return s.id == v.name; }))
      ++removed;
  run.plan = *n.plan;
  run.steps = workflow_run_state(run.plan.steps, run.model, run.effort, run.steps);
  if (added + removed > 0)
    run.note = fmt::format("plan changed +{} \xE2\x88\x92{}", added, removed);
}

void on_ended(App& app, const core::workflow::RunNews& n, platform::MonoTime now) {
  auto summary = finish_workflow_run(app.workflows.runs.runs, n.label, n.stopped, now);
  if (app.workflows.runs.mirror_run == n.label) app.workflows.runs.mirror_run.reset();
  if (summary) push_notice(app, *summary, StyleSlot::text);
}

}  // namespace

std::vector<StepView> workflow_run_state(const std::vector<wf::WorkflowStep>& steps,
                                         std::string_view model,
                                         std::optional<ai::EffortLevel> effort,
                                         const std::vector<StepView>& old) {
  std::vector<StepView> out;
  out.reserve(steps.size());
  for (const wf::WorkflowStep& s : steps) {
    auto kept =
        std::find_if(old.begin(), old.end(), [&](const StepView& v) { return v.name == s.id; });
    if (kept != old.end()) {
      out.push_back(*kept);
      continue;
    }
    StepView v;
    v.name = s.id;
    v.kind = s.kind;
    if (wf::runs_a_model(s.kind)) {
      v.model = short_model(s.model ? std::string_view(*s.model) : model);
      const ai::EffortLevel level =
          s.effort != ai::EffortLevel::None ? s.effort : effort.value_or(ai::EffortLevel::None);
      // Unset everywhere reads "off".
      v.effort_word =
          level == ai::EffortLevel::None ? std::string("off") : std::string(ai::effort_word(level));
    }
    out.push_back(std::move(v));
  }
  // Depth and side by side follow the waits; a plan whose waits loop has neither.
  const auto order = wf::topological_order(steps);
  std::vector<std::vector<bool>> ancestors(steps.size(), std::vector<bool>(steps.size(), false));
  if (order) {
    for (size_t i : *order) {
      uint64_t depth = 0;
      bool named = false;
      for (size_t d : named_steps(steps, i)) {
        named = true;
        depth = std::max(depth, out[d].depth + 1);
        ancestors[i][d] = true;
        for (size_t k = 0; k < steps.size(); ++k)
          if (ancestors[d][k]) ancestors[i][k] = true;
      }
      out[i].depth = named ? depth : 0;
    }
  }
  for (size_t i = 0; i < out.size(); ++i) {
    out[i].side_by_side = false;
    if (!order) {
      out[i].depth = 0;
      out[i].side_by_side = out.size() >= 2;
    } else {
      for (size_t k = 0; k < out.size(); ++k)
        if (k != i && out[k].depth == out[i].depth && !ancestors[i][k] && !ancestors[k][i])
          out[i].side_by_side = true;
    }
    step_row_text(out[i]);
  }
  return out;
}

std::optional<StepOfSubagent> step_of_subagent(App& app, std::string_view name) {
  for (WorkflowRun& run : app.workflows.runs.runs) {
    const std::string& label = run.run_id;
    if (label.empty() || !name.starts_with(label) || name.size() <= label.size() ||
        name[label.size()] != '-')
      continue;
    std::string_view step = name.substr(label.size() + 1);
    const std::size_t hash = step.find('#');
    step = step.substr(0, hash);
    if (StepView* v = find_step(run, step)) return StepOfSubagent{&run, v, hash != step.npos};
  }
  return std::nullopt;
}

void count_finished_item(App& app, std::string_view name) {
  auto step = step_of_subagent(app, name);
  if (!step || !step->item) return;
  if (step->view->items_done < UINT32_MAX) ++step->view->items_done;
  step_row_text(*step->view);
}

void step_row_text(StepView& v) {
  std::string row = v.name;
  if (v.kind == wf::StepKind::Each) {
    row += fmt::format(" · each {}/", v.items_done);
    row += v.items_expected == 0 ? std::string("?") : std::to_string(v.items_expected);
  }
  if (v.kind == wf::StepKind::Check || v.kind == wf::StepKind::Loop ||
      v.kind == wf::StepKind::Ask || v.kind == wf::StepKind::Pick)
    row += " · " + std::string(wf::kind_word(v.kind));
  if (!v.model.empty()) row += " · " + v.model + " · " + v.effort_word;
  if (v.round != 0) row += fmt::format(" · round {}", v.round + 1);
  if (v.state == kStepFailed && !v.summary.empty()) row += " · " + v.summary;
  v.row = std::move(row);
}

std::optional<std::string> finish_workflow_run(std::vector<WorkflowRun>& runs, std::string_view id,
                                               bool stopped, platform::MonoTime now) {
  const auto at = find_run(runs, id);
  if (!at || runs[*at].finished) return std::nullopt;
  WorkflowRun& run = runs[*at];
  run.summary = run_summary(run, stopped || run.stop_asked, now);
  run.finished = now;
  return finished_notice(run);
}

void mirror_plan_into_todo(App& app, const wf::WorkflowPlan& plan, platform::MonoTime now) {
  if (!app.todo.list) return;
  auto& links = app.workflows.runs.links;
  for (auto it = links.begin(); it != links.end();) {
    if (link_still_planned(*it, plan)) {
      ++it;
      continue;
    }
    if (auto found = look_up(app, it->todo_id);
        found && found->item.state != TodoState::Done && unedited(*it, found->item))
      (void)merge(app, TodoEdit{TodoEdit::Block{found->position, "removed from the plan"}}, now);
    it = links.erase(it);
  }
  for (const wf::WorkflowStep& s : plan.steps) {
    TodoLink key;
    key.key = s.id;
    if (s.todo_step)
      link_own_todo_step(app, std::move(key), *s.todo_step);
    else
      upsert_linked_todo_step(app, std::move(key), step_title(s), false, now);
  }
  for (const wf::WorkflowTodo& t : plan.todo) {
    TodoLink key;
    key.item = true;
    key.key = t.text;
    key.item_id = t.step;
    upsert_linked_todo_step(app, std::move(key), t.step ? *t.step + " › " + t.text : t.text, t.done,
                            now);
  }
  const auto link_of = [&](std::string_view id) -> const TodoLink* {
    for (const TodoLink& l : links)
      if (!l.item && l.key == id) return &l;
    return nullptr;
  };
  for (const wf::WorkflowStep& s : plan.steps) {
    std::vector<uint32_t> waits;
    for (const std::string& a : s.after)
      if (const TodoLink* l = link_of(a)) waits.push_back(l->todo_id);
    const TodoLink* own = link_of(s.id);
    // The person's own step keeps the waits they gave it.
    if (!own || own->own) continue;
    auto found = look_up(app, own->todo_id);
    if (!found || found->item.state == TodoState::Done || !unedited(*own, found->item) ||
        found->item.after == waits)
      continue;
    (void)merge(app, TodoEdit{TodoEdit::SetWaits{found->position, waits}}, now);
  }
  relayout_todo(app.todo);
}

bool close_finished_groups(App& app, platform::MonoTime now) {
  if (!app.todo.list) return false;
  struct Update {
    uint32_t id;
    bool done;
  };
  std::vector<Update> updates;
  app.todo.list->read_locked([&](const core::todo::TodoList& list) {
    for (const TodoItem& item : list.items) {
      if (item.state != TodoState::Todo && item.state != TodoState::Doing) continue;
      const size_t cut = item.text.find(" › ");
      if (cut == std::string::npos) continue;
      const std::string group = item.text.substr(0, cut);
      for (auto it = list.items.rbegin(); it != list.items.rend(); ++it) {
        if (it->text != group && !it->text.starts_with(group + ": ")) continue;
        if (it->state == TodoState::Done) updates.push_back({item.id, true});
        if (it->state == TodoState::Blocked) updates.push_back({item.id, false});
        break;
      }
    }
  });
  for (const Update& u : updates)
    if (auto found = look_up(app, u.id))
      (void)merge(app,
                  u.done ? TodoEdit{TodoEdit::SetState{found->position, TodoState::Done}}
                         : TodoEdit{TodoEdit::Block{found->position, "removed from the plan"}},
                  now);
  return !updates.empty();
}

std::optional<std::uint32_t> add_harness_todo_step(App& app, const std::string& text,
                                                   platform::MonoTime now) {
  const std::optional<std::uint32_t> id = add_todo_step(app, text, false, now);
  if (id) relayout_todo(app.todo);
  return id;
}

void close_todo_step(App& app, std::optional<std::uint32_t> id, platform::MonoTime now) {
  if (!id) return;
  const auto found = look_up(app, *id);
  if (!found || found->item.state == TodoState::Done) return;
  if (merge(app, TodoEdit{TodoEdit::SetState{found->position, TodoState::Done}}, now))
    relayout_todo(app.todo);
}

void complete_mirrored_todo_steps(App& app, platform::MonoTime now) {
  for (TodoLink& link : app.workflows.runs.links) {
    const auto found = look_up(app, link.todo_id);
    if (!found || found->item.state == TodoState::Done || !unedited(link, found->item)) continue;
    if (merge(app, TodoEdit{TodoEdit::SetState{found->position, TodoState::Done}}, now))
      refresh_todo_link(app, link);
  }
  if (close_finished_groups(app, now))
    for (TodoLink& link : app.workflows.runs.links) refresh_todo_link(app, link);
  relayout_todo(app.todo);
}

void live_workflow_view(App& app, const core::workflow::RunNews& news, platform::MonoTime now) {
  using Kind = core::workflow::RunNews::Kind;
  switch (news.kind) {
    case Kind::Started:
      on_started(app, news, now);
      break;
    case Kind::Event:
      if (news.event.kind == core::workflow::RunEvent::Kind::Answer)
        on_answer(app, news);
      else if (news.event.kind == core::workflow::RunEvent::Kind::Note)
        on_note(app, news);
      else
        on_step(app, news, now);
      break;
    case Kind::Ended:
      on_ended(app, news, now);
      break;
    case Kind::PlanChanged:
      on_plan_changed(app, news, now);
      break;
  }
}

std::string answer_summary_line(std::string_view text) {
  std::string_view first, last;
  for (std::string_view line : wf::workflow_lines(text)) {
    const std::string_view t = platform::trim_unicode_space(line);
    if (t.empty()) continue;
    if (first.empty()) first = t;
    last = t;
  }
  std::string out;
  platform::push_terminal_safe(first, out);
  if (last != first) {
    out += " — ";
    platform::push_terminal_safe(last, out);
  }
  return out;
}

std::string answer_full_text(std::string_view text) {
  std::string out;
  bool first = true;
  for (std::string_view line : wf::workflow_lines(platform::trim_unicode_space(text))) {
    if (!first) out += '\n';
    first = false;
    platform::push_terminal_safe(line, out);
  }
  return out;
}

std::string format_minutes_seconds(std::uint64_t seconds) {
  if (seconds < 60) return fmt::format("{}s", seconds);
  return fmt::format("{}m{:02}s", seconds / 60, seconds % 60);
}

std::string step_tokens_text(std::uint64_t n) {
  if (n < 1000) return std::to_string(n);
  if (n < 1000000) return fmt::format("{}.{}k", n / 1000, n % 1000 / 100);
  return fmt::format("{}.{}M", n / 1000000, n % 1000000 / 100000);
}

std::uint64_t time_saved(const WorkflowRun& run, platform::MonoTime now) {
  const platform::MonoTime end = run.finished.value_or(now);
  std::chrono::steady_clock::duration sum{};
  for (const StepView& v : run.steps) {
    sum += v.elapsed;
    if (v.started && end > *v.started) sum += end - *v.started;
  }
  const auto wall = end > run.started ? end - run.started : std::chrono::steady_clock::duration{};
  if (sum <= wall) return 0;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(sum - wall).count());
}

}  // namespace vx::tui
