// The plan sheet is drawn from the App's plan view alone; starting the run goes through the
// command layer's starter, which hands the plan to a runner thread and returns at once.
#include "tui/workflow/plan_sheet.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/lang/lang.h"
#include "platform/text/unicode_space.h"
#include "ai/traits.h"
#include "core/catalog/catalog.h"
#include "tui/transcript/rows.h"
#include "tui/workflow/files.h"
#include "tui/term/fold.h"
#include "tui/commands/calls.h"
#include "tui/ultra/calls.h"

namespace vx::tui {
namespace {

namespace wf = core::workflow;

// The text on one line: blank runs and control characters become one space, the ends go.
std::size_t push_one_line(std::string_view text, std::size_t room, std::string& out) {
  std::string line;
  bool blank = false;
  for (unsigned char c : platform::trim_unicode_space(text)) {
    if (c < 32 || c == 127 || c == ' ') {
      blank = true;
      continue;
    }
    if (blank && !line.empty()) line += ' ';
    blank = false;
    line += static_cast<char>(c);
  }
  return push_fitted(line, room, out);
}

// The model cell (the row's model, else its agent type's own, else "[current] " and the
// session's), the note when given, and the effort cell in the last 7 columns (the row's, else
// the session's).
std::size_t push_model_effort_cell(const App& app, std::size_t room,
                                   const std::optional<std::string>& model, ai::EffortLevel effort,
                                   std::string_view note, std::string& out,
                                   std::string_view agent_model = {}) {
  const std::size_t rest = room > 7 ? room - 7 : 0;
  const std::string shown = model                  ? *model
                            : !agent_model.empty() ? std::string(agent_model)
                                                   : "[current] " + app.session.model;
  const std::size_t model_width = note.empty() ? rest : std::min<std::size_t>(24, rest);
  // A name as wide as its cell would run into the note or the effort word: the
  // cell's last column stays blank.
  if (model_width > 0) {
    push_cell(shown, model_width - 1, out);
    out += ' ';
  }
  std::size_t used = model_width;
  if (!note.empty() && rest > model_width + 1) {
    const std::size_t note_room = rest - model_width - 1;
    std::string cell;
    const std::size_t n = push_one_line(note, note_room, cell);
    out += cell;
    out.append(note_room + 1 - n, ' ');
    used = rest;
  } else if (used < rest) {
    out.append(rest - used, ' ');
    used = rest;
  }
  const ai::EffortLevel e = effort != ai::EffortLevel::None ? effort : app.session.effort;
  const std::size_t effort_room = std::min<std::size_t>(7, room - used);
  push_cell(ai::effort_word(e), effort_room, out);
  return used + effort_room;
}

// One row's cells after the marker, in `room` columns; returns the columns written.
std::size_t push_plan_row(const App& app, std::size_t at, std::size_t room, std::string& out) {
  const wf::WorkflowPlan& plan = app.workflows.plan.plan;
  std::size_t used = 0;
  const auto cell = [&](std::string_view text, std::size_t width) {
    width = std::min(width, room - used);
    push_cell(text, width, out);
    used += width;
  };
  if (at == 0) {
    cell("planner", std::min<std::size_t>(room, 31));
    return used + push_model_effort_cell(app, room - used, plan.planner_model, plan.planner_effort,
                                         {}, out);
  }
  if (at == 1) {
    cell("dynamic", std::min<std::size_t>(room, 13));
    cell(plan.dynamic ? "[x] on" : "[ ] off", room - used);
    return used;
  }
  const wf::WorkflowStep& s = plan.steps[at - 2];
  cell(s.id, std::min<std::size_t>(room, 13));
  cell(wf::kind_word(s.kind), 7);
  if (s.kind == wf::StepKind::Check) {
    std::string line = "$ ";
    line += s.command;
    std::string c;
    const std::size_t n = push_one_line(line, room - used, c);
    out += c;
    return used + n;
  }
  cell(s.agent.empty() ? std::string_view("general") : std::string_view(s.agent), 11);
  if (wf::runs_a_model(s.kind))
    return used + push_model_effort_cell(
                      app, room - used, s.model, s.effort, s.note, out,
                      core::agent_type_model(app.workflows.runs.control.agent_types, s.agent));
  std::string c;
  const std::size_t n = push_one_line(s.note, room - used, c);
  out += c;
  return used + n;
}

}  // namespace

void push_cell(std::string_view text, std::size_t width, std::string& out) {
  const std::size_t used = push_fitted(text, width, out);
  out.append(width - std::min(used, width), ' ');
}

void push_small_form(App& app, std::size_t width, std::vector<std::string>& rows) {
  std::string row = app.screen.theme.style(StyleSlot::dim);
  (void)push_fitted(core::translate("workflow: make the window larger; Esc closes"), width, row);
  row += app.screen.theme.reset;
  rows.push_back(std::move(row));
}

std::pair<std::string, std::optional<ai::EffortLevel>> session_choice(const App& app) {
  std::string model = app.session.model;
  if (!model.empty() && !app.session.account.empty()) model += "@" + app.session.account;
  std::optional<ai::EffortLevel> effort;
  if (app.session.effort != ai::EffortLevel::None) effort = app.session.effort;
  return {std::move(model), effort};
}

std::expected<std::string, std::string> start_workflow_here(App& app, wf::WorkflowPlan plan,
                                                            std::string task, bool no_cache) {
  auto [model, effort] = session_choice(app);
  auto label =
      app.workflows.start(std::move(plan), std::move(task), std::move(model), effort, no_cache);
  // The run keeps its record beside the session's log: a session whose first act is a run
  // must have a log for `-c` to take up, or the run could never be walked on.
  if (label)
    app.turn.worker_outbox.push_back(core::WorkerCommand::of(core::WorkerCommandKind::OpenLog));
  return label;
}

namespace {

// An empty plan's Enter: the planner writes its steps for the task; its answer comes back as
// a plan under review.
CommandOutcome ask_planner(App& app, std::string task) {
  const auto& plan = app.workflows.runs.control.plan_here;
  if (!plan) {
    push_notice(app, core::translate("workflows are unavailable in this mode"), StyleSlot::error);
    return OutDone{};
  }
  auto [model, effort] = session_choice(app);
  if (auto started = plan(std::move(task), std::move(model), effort); !started) {
    push_notice(app, started.error(), StyleSlot::error);
    return OutDone{};
  }
  push_notice(app, core::translate("the planner writes the steps"), StyleSlot::dim);
  return OutDone{};
}

}  // namespace

void open_plan_sheet(App& app, core::workflow::WorkflowPlan plan, std::string task) {
  PlanView& v = app.workflows.plan;
  v.plan = std::move(plan);
  v.task = std::move(task);
  v.open = true;
  v.selected = 0;
  v.first = 0;
}

namespace {

// Rows 0 (the planner) and the steps of kinds a model works take a model and an effort.
bool row_takes_model(const PlanView& v, std::size_t row) {
  if (row == 0) return true;
  return row >= 2 && row - 2 < v.plan.steps.size() && wf::runs_a_model(v.plan.steps[row - 2].kind);
}

std::optional<std::string>& row_model(PlanView& v, std::size_t row) {
  return row == 0 ? v.plan.planner_model : v.plan.steps[row - 2].model;
}

ai::EffortLevel& row_effort(PlanView& v, std::size_t row) {
  return row == 0 ? v.plan.planner_effort : v.plan.steps[row - 2].effort;
}

// The level after the row's own (the session's when it sets none) among its model's levels.
ai::EffortLevel next_row_effort(App& app, std::size_t row) {
  PlanView& v = app.workflows.plan;
  const std::optional<std::string>& model = row_model(v, row);
  const ai::EffortLevel own = row_effort(v, row);
  const ai::EffortLevel current = own == ai::EffortLevel::None ? app.session.effort : own;
  return ai::next_effort(current, model_efforts_of(app, model ? *model : std::string_view()));
}

// E: every step a model works takes one level, fitted to what its model takes; the planner
// keeps its own.
void set_common_effort(App& app) {
  PlanView& v = app.workflows.plan;
  std::size_t base = v.selected;
  if (base == 1 || !row_takes_model(v, base)) {
    base = 2;
    while (base - 2 < v.plan.steps.size() && !row_takes_model(v, base)) ++base;
    if (base - 2 == v.plan.steps.size()) return;
  }
  const ai::EffortLevel level = next_row_effort(app, base);
  for (wf::WorkflowStep& s : v.plan.steps)
    if (wf::runs_a_model(s.kind))
      s.effort = ai::clamp_effort(level, model_efforts_of(app, s.model ? *s.model : ""));
}

// m and M: the models to choose from, as `/workflow model` lines the person runs by choosing.
void open_model_list(App& app, bool all) {
  const std::string rows = all ? std::string("all") : std::to_string(app.workflows.plan.selected);
  std::vector<PaletteItem> items;
  items.push_back({fmt::format("/workflow model {} current", rows), "follow the session's model",
                   "", KeyEvent{kPaletteSendLine, 0}});
  const core::ModelCatalog catalog = core::read_model_catalog(app.session.config_dir);
  for (const std::string& model : core::catalog_models(catalog, app.session.account))
    items.push_back({fmt::format("/workflow model {} {}@{}", rows, model, app.session.account), "", "",
                     KeyEvent{kPaletteSendLine, 0}});
  open_list_view(app, "workflow · the step's model", std::move(items));
}

// False when nothing was written: the wizard then stays open with the plan.
bool save_plan(App& app) {
  PlanView& v = app.workflows.plan;
  std::expected<std::filesystem::path, std::string> saved =
      std::unexpected(std::string("this session has no project folder"));
  if (app.session.project_dir) saved = save_workflow_file(*app.session.project_dir, v.plan, v.task);
  if (saved)
    push_notice(app,
                fmt::format(fmt::runtime(core::translate("workflow saved: {}")), saved->string()),
                StyleSlot::dim);
  else
    push_notice(app,
                fmt::format(fmt::runtime(core::translate("workflow not saved: {}")),
                            core::translate(saved.error())),
                StyleSlot::error);
  return saved.has_value();
}

// Enter and F: the plan leaves the wizard for a runner; an empty one goes to the planner.
CommandOutcome run_plan(App& app, bool no_cache) {
  PlanView& v = app.workflows.plan;
  v.open = false;
  if (v.plan.steps.empty()) return ask_planner(app, std::move(v.task));
  const std::string name = v.plan.name.empty() ? std::string("workflow") : v.plan.name;
  if (!app.workflows.start) {
    push_notice(app, core::translate("workflows are unavailable in this mode"), StyleSlot::error);
    return OutDone{};
  }
  auto label = start_workflow_here(app, std::move(v.plan), std::move(v.task), no_cache);
  if (!label) {
    push_notice(app, label.error(), StyleSlot::error);
    return OutDone{};
  }
  push_notice(app,
              fmt::format(fmt::runtime(core::translate(
                              "{} runs as {}: its summary and result come here when it ends")),
                          name, *label),
              StyleSlot::dim);
  return OutDone{};
}

enum class Close : std::uint8_t { Run, RunUncached, Save, Cancel };

CommandOutcome close_wizard(App& app, Close how) {
  PlanView& v = app.workflows.plan;
  if (how == Close::Save && !save_plan(app)) return OutDone{};
  // The ultra cycle's plan: a run is the cycle's workflow; a save or a cancel ends the cycle.
  const bool run = how == Close::Run || how == Close::RunUncached;
  if (auto cycle = ultra_review_key(app, make_key(run ? KeyKind::Enter : KeyKind::Esc),
                                    app.screen.clock.value_or(platform::MonoTime{}),
                                    how == Close::RunUncached))
    return std::move(*cycle);
  if (run) return run_plan(app, how == Close::RunUncached);
  v.open = false;
  return OutDone{};
}

}  // namespace

CommandOutcome workflow_wizard_keys(App& app, KeyEvent key) {
  PlanView& v = app.workflows.plan;
  const std::size_t count = v.plan.steps.size() + 2;
  const KeyKind kind = key.kind();
  if ((key.mods & ~kShift) != 0) {
    // With Alt or Ctrl only the moves, Enter and Esc count.
    if (kind == KeyKind::Enter) return close_wizard(app, Close::Run);
    if (kind == KeyKind::Esc) return close_wizard(app, Close::Cancel);
    if (kind == KeyKind::Up || kind == KeyKind::Down) (void)move_list_selection(kind, count, v.selected);
    return OutDone{};
  }
  if (move_list_selection(kind, count, v.selected)) return OutDone{};
  if (kind == KeyKind::Enter) return close_wizard(app, Close::Run);
  if (kind == KeyKind::Esc) return close_wizard(app, Close::Cancel);
  if (kind != KeyKind::Char) return OutDone{};
  switch (key.ch()) {
    case U'd':
      v.plan.dynamic = !v.plan.dynamic;
      break;
    case U' ':
      if (v.selected == 1) v.plan.dynamic = !v.plan.dynamic;
      break;
    case U'e':
      if (row_takes_model(v, v.selected)) row_effort(v, v.selected) = next_row_effort(app, v.selected);
      break;
    case U'E':
      set_common_effort(app);
      break;
    case U'm':
      if (row_takes_model(v, v.selected)) open_model_list(app, false);
      break;
    case U'M':
      open_model_list(app, true);
      break;
    case U's':
      return close_wizard(app, Close::Save);
    case U'F':
      return close_wizard(app, Close::RunUncached);
    default:
      break;
  }
  return OutDone{};
}

bool set_wizard_model(App& app, std::optional<std::size_t> row, std::optional<std::string> model) {
  PlanView& v = app.workflows.plan;
  std::vector<std::size_t> rows;
  if (row) {
    if (row_takes_model(v, *row)) rows.push_back(*row);
  } else {
    for (std::size_t r = 2; r < v.plan.steps.size() + 2; ++r)
      if (row_takes_model(v, r)) rows.push_back(r);
  }
  if (rows.empty()) return false;
  const ai::EffortSet levels = model_efforts_of(app, model ? *model : std::string_view());
  for (const std::size_t r : rows) {
    row_model(v, r) = model;
    // A level of the row's own is fitted to the new model; "as the session" stays so.
    ai::EffortLevel& effort = row_effort(v, r);
    if (effort != ai::EffortLevel::None) effort = ai::clamp_effort(effort, levels);
  }
  return true;
}

bool push_plan_sheet(App& app, std::vector<std::string>& rows) {
  PlanView& v = app.workflows.plan;
  if (!v.open) return false;
  const std::size_t width = std::max<std::size_t>(app.screen.content_width, 1);
  const std::size_t free_rows = app.screen.rows > 6 ? app.screen.rows - 6u : 0;
  if (width < 40 || free_rows < 7) {
    push_small_form(app, width, rows);
    return true;
  }
  const std::size_t count = v.plan.steps.size() + 2;
  const std::size_t shown = std::min(free_rows - 4, count);
  if (v.selected >= count) v.selected = count - 1;
  if (v.selected < v.first) v.first = v.selected;
  if (v.selected >= v.first + shown) v.first = v.selected + 1 - shown;
  FrameRows f;
  frame_top_border(app.screen.theme, f, width, v.plan.name.empty() ? "workflow" : v.plan.name,
                   v.plan.steps.empty() ? core::translate("the planner writes the steps") : "");
  const std::size_t inner = width - 4;
  for (std::size_t i = 0; i < shown; ++i) {
    const std::size_t at = v.first + i;
    const bool selected = at == v.selected;
    std::string& row = next_frame_row(f);
    row += app.screen.theme.style(StyleSlot::dim);
    row += "│ ";
    row += app.screen.theme.reset;
    if (selected) row += app.screen.theme.style(StyleSlot::selected);
    row += selected ? "› " : "  ";
    const std::size_t used = 2 + push_plan_row(app, at, inner - 2, row);
    row += app.screen.theme.reset;
    frame_row_end(inner - std::min(used, inner), app.screen.theme, row);
  }
  frame_bottom_border(app.screen.theme, width, "├", "┤", f);
  frame_dim_text_row(width, core::translate(kPlanSheetKeyLine), app.screen.theme, f);
  frame_bottom_border(app.screen.theme, width, "└", "┘", f);
  for (std::size_t i = 0; i < f.index; ++i) rows.push_back(std::move(f.rows[i]));
  return true;
}

}  // namespace vx::tui
