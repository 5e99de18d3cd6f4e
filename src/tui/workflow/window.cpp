// The window draws from the App's run records alone; a stop or a run-again goes to the
// runner through the session's workflow control and comes back as the runner's news.
#include "tui/workflow/window.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "core/lang/lang.h"
#include "core/workflow/graph.h"
#include "platform/text/unicode_space.h"
#include "tui/agents/subagent_window.h"
#include "tui/commands/calls.h"
#include "tui/schedule/schedule.h"
#include "tui/term/fold.h"
#include "tui/text/pager.h"
#include "tui/text/window.h"
#include "tui/transcript/rows.h"
#include "tui/workflow/files.h"
#include "tui/workflow/plan_sheet.h"
#include "tui/workflow/runs.h"

namespace vx::tui {
namespace {

namespace wf = core::workflow;

constexpr std::string_view kNoRuns = "no workflow has run in this session: `/workflow` — the list";

std::string run_name(const WorkflowRun& run) {
  return run.plan.name.empty() ? std::string("workflow") : run.plan.name;
}

std::uint64_t seconds_between(platform::MonoTime from, platform::MonoTime to) {
  if (to <= from) return 0;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(to - from).count());
}

void open_runs_list(App& app, platform::MonoTime now) {
  auto& runs = app.workflows.runs.runs;
  std::vector<PaletteItem> rows;
  for (size_t i = runs.size(); i-- > 0;) {
    const WorkflowRun& r = runs[i];
    const size_t done = static_cast<size_t>(std::count_if(
        r.steps.begin(), r.steps.end(), [](const StepView& v) { return v.state == kStepDone; }));
    const std::uint64_t seconds = seconds_between(r.started, r.finished.value_or(now));
    rows.push_back({fmt::format("/workflow open {}", i + 1),
                    fmt::format("{} · {}/{} · {}s · {}", run_name(r), done, r.steps.size(), seconds,
                                r.finished ? r.summary : std::string("running")),
                    {},
                    KeyEvent{kPaletteSendLine, 0}});
    rows.push_back({fmt::format("/workflow again {}", i + 1),
                    fmt::format("{} again, on the same models", run_name(r)),
                    {},
                    KeyEvent{kPaletteSendLine, 0}});
  }
  close_work_windows(app);
  app.workflows.runs.window.open = false;
  open_list_view(app, "workflow · this session's runs", std::move(rows));
}

// The run's plan again, each step that runs a model keeping the run's model and effort.
void run_again_whole(App& app, size_t index) {
  const WorkflowRun& run = app.workflows.runs.runs[index];
  if (!app.workflows.start) {
    push_notice(app, core::translate("workflows are unavailable in this mode"), StyleSlot::error);
    return;
  }
  wf::WorkflowPlan plan = run.plan;
  for (wf::WorkflowStep& s : plan.steps) {
    if (!wf::runs_a_model(s.kind)) continue;
    if (!s.model && !run.model.empty()) s.model = run.model;
    if (s.effort == ai::EffortLevel::None && run.effort) s.effort = *run.effort;
  }
  const std::string name = run_name(run);
  auto label = start_workflow_here(app, std::move(plan), run.task, false);
  if (!label) {
    push_notice(app, label.error(), StyleSlot::error);
    return;
  }
  push_notice(app, fmt::format(fmt::runtime(core::translate("workflow {} again")), name),
              StyleSlot::dim);
}

const StepView* step_view(const WorkflowRun& run, std::string_view name) {
  const auto it = std::find_if(run.steps.begin(), run.steps.end(),
                               [&](const StepView& v) { return v.name == name; });
  return it == run.steps.end() ? nullptr : &*it;
}

// The step that keeps `name` from running again while the run goes on: the first running
// step among it and every step that waits on it, the named one first, then in plan order.
std::optional<std::string> running_in_restart(const WorkflowRun& run, const std::string& name) {
  const auto& steps = run.plan.steps;
  const auto pos = wf::find_step_by_id(steps, name);
  if (!pos) return std::nullopt;
  const auto runs = [&](size_t i) {
    const StepView* v = step_view(run, steps[i].id);
    return v && v->state == kStepRunning;
  };
  if (runs(*pos)) return steps[*pos].id;
  for (size_t i = 0; i < steps.size(); ++i)
    if (i != *pos && wf::waits_for(steps, i, *pos) && runs(i)) return steps[i].id;
  return std::nullopt;
}

// The person asks run `run` (every step, or one) to stop.
void stop_from_window(App& app, size_t index, const std::optional<std::string>& step,
                      platform::MonoTime now) {
  WorkflowRun& run = app.workflows.runs.runs[index];
  if (step)
    if (const StepView* v = step_view(run, *step);
        v && v->state != kStepWaiting && v->state != kStepRunning) {
      show_flash(
          app,
          fmt::format(fmt::runtime(core::translate("`{}` has already ended: nothing to stop")),
                      *step),
          now);
      return;
    }
  std::uint32_t running = 0;
  for (const StepView& v : run.steps)
    if ((!step || v.name == *step) && v.state == kStepRunning)
      running += std::max<std::uint32_t>(v.running, 1);
  const auto& control = app.workflows.runs.control;
  if (control.stop) (void)control.stop(run.run_id, step);
  if (step) {
    show_flash(
        app,
        fmt::format(fmt::runtime(core::translate("stopping step {} ({} running)")), *step, running),
        now);
    return;
  }
  run.stop_asked = true;
  if (!run.finished && running == 0)
    if (auto notice = finish_workflow_run(app.workflows.runs.runs, run.run_id, true, now))
      push_notice(app, *notice, StyleSlot::text);
  show_flash(
      app,
      fmt::format(
          fmt::runtime(core::translate("stopping the workflow ({} running); Esc again closes")),
          running),
      now);
}

std::string_view state_glyph(std::uint8_t state) {
  switch (state) {
    case kStepRunning:
      return "◐";
    case kStepDone:
      return "●";
    default:
      return "○";
  }
}

StyleSlot state_style(std::uint8_t state) {
  switch (state) {
    case kStepRunning:
      return StyleSlot::heading;
    case kStepDone:
      return StyleSlot::added;
    case kStepFailed:
      return StyleSlot::error;
    default:
      return StyleSlot::dim;
  }
}

}  // namespace

void open_picker(App& app) {
  const std::vector<std::string> saved = app.session.project_dir
                                             ? list_workflow_files(*app.session.project_dir)
                                             : std::vector<std::string>();
  std::vector<PaletteItem> rows = workflow_picker_rows(saved);
  if (!app.workflows.runs.runs.empty())
    rows.push_back(PaletteItem{"/workflow runs",
                               "this session's runs: open one, or run it again",
                               {},
                               KeyEvent{kPaletteSendLine, 0}});
  close_work_windows(app);
  app.workflows.runs.window.open = false;
  open_list_view(app, "workflow · saved and templates", std::move(rows));
}

std::optional<std::size_t> parse_run_number(App& app, std::string_view text) {
  std::string_view digits = text;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  std::uint64_t n = 0;
  const bool digits_only = !digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) {
    return c >= '0' && c <= '9';
  });
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (digits_only && ec == std::errc() && end == digits.data() + digits.size() && n >= 1 &&
      n <= app.workflows.runs.runs.size())
    return static_cast<std::size_t>(n - 1);
  push_notice(
      app,
      fmt::format(
          fmt::runtime(core::translate("there is no run `{}`: `/workflow runs` — the list")), text),
      StyleSlot::text);
  return std::nullopt;
}

void open_runs_window(App& app, std::optional<std::size_t> index) {
  auto& w = app.workflows.runs;
  if (w.runs.empty()) {
    push_notice(app, core::translate(kNoRuns), StyleSlot::text);
    return;
  }
  size_t at = w.runs.size() - 1;
  if (index) {
    at = *index;
  } else {
    for (size_t i = w.runs.size(); i-- > 0;)
      if (!w.runs[i].run_id.empty() && !w.runs[i].finished) {
        at = i;
        break;
      }
  }
  if (at != w.window.run) w.window.first = 0;
  close_work_windows(app);
  app.workflows.plan.open = false;
  w.window.open = true;
  w.window.run = at;
  w.window.step = 0;
}

void workflow_planned(App& app, WorkflowPlanned planned) {
  if (!planned.plan) {
    push_notice(app, planned.plan.error(), StyleSlot::error);
    return;
  }
  const std::size_t steps = planned.plan->steps.size();
  if (app.workflows.plan.open) {
    // The person looks at another plan: this one waits for them.
    const bool replaced = app.workflows.runs.waiting_plan.has_value();
    app.workflows.runs.waiting_plan.emplace(std::move(*planned.plan), std::move(planned.task));
    push_notice(
        app,
        fmt::format(fmt::runtime(core::translate(
                        "the planner wrote {} steps{}: `/workflow` opens them when this wizard is "
                        "closed")),
                    steps, replaced ? core::translate(" (instead of the plan that waited)") : ""),
        StyleSlot::text);
    return;
  }
  close_work_windows(app);
  open_plan_sheet(app, std::move(*planned.plan), std::move(planned.task));
  push_notice(app,
              fmt::format(fmt::runtime(core::translate(
                              "the planner wrote {} steps: look them over, Enter runs them")),
                          steps),
              StyleSlot::text);
}

std::optional<CommandOutcome> workflow_words(App& app, std::string_view args,
                                             platform::MonoTime now) {
  args = platform::trim_unicode_space(args);
  const size_t blank = args.find(' ');
  const std::string_view word = args.substr(0, blank);
  const std::string_view rest = blank == std::string_view::npos
                                    ? std::string_view()
                                    : platform::trim_unicode_space(args.substr(blank));
  if (args.empty()) {
    if (auto waiting = std::exchange(app.workflows.runs.waiting_plan, std::nullopt)) {
      close_work_windows(app);
      open_plan_sheet(app, std::move(waiting->first), std::move(waiting->second));
      return CommandOutcome{OutDone{}};
    }
    open_picker(app);
    return CommandOutcome{OutDone{}};
  }
  if (rest.empty() && (word == "open" || word == "help" || word == "again")) {
    push_notice(app, core::translate(kWorkflowUsage), StyleSlot::text);
    return CommandOutcome{OutDone{}};
  }
  if (word == "runs" && rest.empty()) {
    if (app.workflows.runs.runs.empty())
      push_notice(app, core::translate(kNoRuns), StyleSlot::text);
    else
      open_runs_list(app, now);
    return CommandOutcome{OutDone{}};
  }
  if (word == "status" && rest.empty()) {
    open_runs_window(app, std::nullopt);
    return CommandOutcome{OutDone{}};
  }
  if (word == "open" || word == "again") {
    if (auto index = parse_run_number(app, rest)) {
      if (word == "open")
        open_runs_window(app, *index);
      else
        run_again_whole(app, *index);
    }
    return CommandOutcome{OutDone{}};
  }
  return std::nullopt;
}

namespace {

// The number of the subagent that ran the step ("{run}-{step}", the first item
// of an `each` step "{run}-{step}#1"), newest first, as `/agents N` counts it.
std::optional<std::uint64_t> step_subagent_number(const App& app, const WorkflowRun& run,
                                                  const StepView& step) {
  const SubagentList& list = app.session.status_facts.subagents;
  const std::string id = run.run_id + "-" + step.name;
  for (std::size_t i = list.entries.size(); i-- > 0;) {
    const std::string& name = list.entries[i].id;
    if (name == id || (name.starts_with(id) && name.size() > id.size() && name[id.size()] == '#'))
      return list.dropped + i + 1;
  }
  return std::nullopt;
}

// Enter on a step: the window of the subagent that ran it; a step that runs
// none (a check, a loop, an ask) shows its answer instead.
void open_step_subagent(App& app, const WorkflowRun& run, const StepView* step,
                        platform::MonoTime now) {
  if (run.run_id.empty()) {
    show_flash(app, core::translate("the run has not started yet"), now);
    return;
  }
  const bool runs_subagent =
      step && (step->kind == wf::StepKind::Agent || step->kind == wf::StepKind::Each ||
               step->kind == wf::StepKind::Pick);
  if (!step || step->state == kStepWaiting || (!runs_subagent && step->answer.empty())) {
    show_flash(app, core::translate("the step ran no subagent"), now);
    return;
  }
  if (!runs_subagent) {
    open_pager(app.text.pager, kPagerFile,
               fmt::format(fmt::runtime(core::translate("step {}")), step->name), step->answer);
    return;
  }
  if (const auto number = step_subagent_number(app, run, *step)) {
    subagent_window_text(app, *number, now);
    return;
  }
  push_notice(app, core::translate("the step's subagent is no longer kept: `/agents` — the list"),
              StyleSlot::text);
}

}  // namespace

CommandOutcome runs_window_key(App& app, KeyEvent key, platform::MonoTime now) {
  auto& w = app.workflows.runs;
  if (w.window.run >= w.runs.size()) {
    w.window.open = false;
    return OutDone{};
  }
  WorkflowRun& run = w.runs[w.window.run];
  const StepView* step = w.window.step < run.steps.size() ? &run.steps[w.window.step] : nullptr;
  const std::string name = step ? step->name : std::string();
  const bool going = !run.finished;
  const KeyKind kind = key.kind();
  if (move_list_selection(kind, run.steps.size(), w.window.step)) return OutDone{};
  if (kind == KeyKind::Esc || (kind == KeyKind::Char && key.ch() == U'q' && key.mods == 0)) {
    w.window.open = false;
    return OutDone{};
  }
  if (kind == KeyKind::Enter) {
    open_step_subagent(app, run, step, now);
    return OutDone{};
  }
  if (kind == KeyKind::Delete) {
    if (going && step) stop_from_window(app, w.window.run, name, now);
    return OutDone{};
  }
  if (kind != KeyKind::Char || (key.mods & ~kShift) != 0) return OutDone{};
  switch (key.ch()) {
    case U'x':
      if (going && step) stop_from_window(app, w.window.run, name, now);
      break;
    case U'X':
      if (going && !run.stop_asked && !run.run_id.empty())
        stop_from_window(app, w.window.run, std::nullopt, now);
      break;
    case U'r': {
      if (run.run_id.empty()) {
        show_flash(app, core::translate("the run has not started yet"), now);
        break;
      }
      if (!step) break;
      if (!w.control.again) {
        show_flash(app, core::translate("workflows are unavailable in this mode"), now);
        break;
      }
      // Once the whole run is asked to stop, a run again waits for its end instead.
      if (const auto busy =
              going && !run.stop_asked ? running_in_restart(run, name) : std::nullopt) {
        show_flash(
            app,
            fmt::format(fmt::runtime(core::translate("`{}` is running: stop it first")), *busy),
            now);
        break;
      }
      if (auto asked = w.control.again(run.run_id, name); !asked) {
        show_flash(app, asked.error(), now);
        break;
      }
      show_flash(
          app,
          fmt::format(fmt::runtime(core::translate("step {} and what comes after it run again")),
                      name),
          now);
      break;
    }
    default:
      break;
  }
  return OutDone{};
}

CommandOutcome steps_window_click(App& app, std::size_t line, platform::MonoTime now) {
  auto& w = app.workflows.runs;
  if (w.window.run >= w.runs.size() || line == 0 || line > w.window.shown) return OutUnchanged{};
  const std::size_t at = w.window.first + line - 1;
  if (at >= w.runs[w.window.run].steps.size()) return OutUnchanged{};
  if (at == w.window.step) return runs_window_key(app, make_key(KeyKind::Enter), now);
  w.window.step = at;
  return OutDone{};
}

bool push_runs_window(App& app, std::vector<std::string>& rows) {
  auto& w = app.workflows.runs;
  if (!w.window.open) return false;
  const std::size_t width = std::max<std::size_t>(app.screen.content_width, 1);
  const std::size_t free_rows = app.screen.rows > 6 ? app.screen.rows - 6u : 0;
  w.window.shown = 0;
  if (w.window.run >= w.runs.size() || width < 40 || free_rows < 6) {
    push_small_form(app, width, rows);
    return true;
  }
  const WorkflowRun& run = w.runs[w.window.run];
  const platform::MonoTime now = std::chrono::steady_clock::now();
  const std::size_t count = run.steps.size();
  const std::size_t extra = (run.note.empty() ? 0 : 1) + 1;
  const std::size_t shown = std::min(free_rows - 4, count + extra);
  const std::size_t step_rows = shown > extra ? shown - extra : 0;
  if (count && w.window.step >= count) w.window.step = count - 1;
  w.window.first = list_top_in_view(w.window.first, w.window.step, count, step_rows);
  w.window.shown = std::min(step_rows, count - std::min(w.window.first, count));
  FrameRows f;
  const std::size_t done = static_cast<std::size_t>(std::count_if(
      run.steps.begin(), run.steps.end(), [](const StepView& v) { return v.state == kStepDone; }));
  // The label keeps to 32 bytes, cut where a character ends.
  const std::string label =
      fmt::format("{}{}/{} done", run.finished ? "ended · " : "running · ", done, count);
  frame_top_border(app.screen.theme, f, width, run_name(run), cut_at_character(label, 32));
  const std::size_t inner = width - 4;
  std::size_t id_width = 4, model_width = 0;
  for (const StepView& v : run.steps) {
    id_width = std::max(id_width, v.name.size() + 1);
    model_width = std::max(model_width, v.model.empty() ? 0 : v.model.size() + 1);
  }
  const std::size_t m_cap = std::min<std::size_t>(model_width, 12);
  id_width =
      std::min(id_width, std::max<std::size_t>(width > 41 + m_cap ? width - 41 - m_cap : 0, 4));
  model_width = std::min(model_width, width > 41 + id_width ? width - 41 - id_width : 0);
  for (std::size_t i = 0; i < step_rows && w.window.first + i < count; ++i) {
    const std::size_t at = w.window.first + i;
    const StepView& v = run.steps[at];
    const bool selected = at == w.window.step;
    std::string& row = next_frame_row(f);
    row += app.screen.theme.style(StyleSlot::dim);
    row += "│ ";
    row += app.screen.theme.reset;
    std::size_t used = 0;
    row += selected ? "›" : " ";
    ++used;
    row += v.side_by_side ? app.screen.theme.style(StyleSlot::dim) + "∥" + app.screen.theme.reset
                          : std::string(" ");
    ++used;
    row += app.screen.theme.style(state_style(v.state));
    row += state_glyph(v.state);
    row += ' ';
    row += app.screen.theme.reset;
    used += 2;
    std::string cells;
    const auto cell = [&](std::string_view text, std::size_t cw) {
      cw = std::min(cw, inner - std::min(inner, used));
      push_cell(text, cw, cells);
      used += cw;
    };
    cell(v.name, id_width);
    cell(wf::kind_word(v.kind), 7);
    cell(v.model, model_width);
    cell(v.effort_word, 8);
    if (v.state != kStepWaiting) {
      auto spent = v.elapsed;
      if (v.started && now > *v.started) spent += now - *v.started;
      cell(format_minutes_seconds(static_cast<std::uint64_t>(
               std::chrono::duration_cast<std::chrono::seconds>(spent).count())),
           7);
    }
    if (v.tokens) cell(step_tokens_text(v.tokens), 7);
    if (inner > used + 4 && v.round) cell(fmt::format("r{}", v.round + 1), 4);
    if (selected) row += app.screen.theme.style(StyleSlot::selected);
    row += cells;
    if (selected) row += app.screen.theme.reset;
    if (v.state == kStepFailed && !v.summary.empty() && inner > used + 2) {
      row += ' ';
      row += app.screen.theme.style(StyleSlot::error);
      used += 1 + push_fitted(v.summary, inner - used - 1, row);
      row += app.screen.theme.reset;
    } else if (v.state == kStepRunning && !v.note.empty() && inner > used + 2) {
      // What the step's own processes say they are doing ("waiting for slot").
      row += ' ';
      row += app.screen.theme.style(StyleSlot::dim);
      used += 1 + push_fitted(v.note, inner - used - 1, row);
      row += app.screen.theme.reset;
    }
    frame_row_end(inner - std::min(used, inner), app.screen.theme, row);
  }
  if (!run.note.empty()) frame_text_row(run.note, StyleSlot::heading, app.screen.theme, width, f);
  std::string summary = "    ";
  if (!run.summary.empty()) {
    summary += run.summary;
  } else {
    std::uint64_t tokens = 0;
    for (const StepView& v : run.steps) tokens += v.tokens;
    summary += fmt::format(
        "wall {} · {} tokens · {} saved so far",
        format_minutes_seconds(seconds_between(run.started, run.finished.value_or(now))),
        step_tokens_text(tokens), format_minutes_seconds(time_saved(run, now)));
  }
  frame_text_row(summary, StyleSlot::dim, app.screen.theme, width, f);
  frame_bottom_border(app.screen.theme, width, "├", "┤", f);
  frame_dim_text_row(width,
                     core::translate(run.finished ? kRunsWindowEndedKeys : kRunsWindowGoingKeys),
                     app.screen.theme, f);
  frame_bottom_border(app.screen.theme, width, "└", "┘", f);
  for (std::size_t i = 0; i < f.index; ++i) rows.push_back(std::move(f.rows[i]));
  return true;
}

}  // namespace vx::tui
