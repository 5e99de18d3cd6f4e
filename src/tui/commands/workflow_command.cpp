// The file is read on the interface's thread: a workflow is a small text of the project.
#include "tui/commands/workflow_command.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <expected>
#include <filesystem>
#include <string>

#include "core/lang/lang.h"
#include "core/workflow/check.h"
#include "core/workflow/templates.h"
#include "platform/files.h"
#include "platform/text/strings.h"
#include "platform/text/unicode_space.h"
#include "tui/commands/calls.h"
#include "tui/transcript/rows.h"
#include "tui/workflow/plan_sheet.h"
#include "tui/workflow/window.h"

namespace vx::tui {

void start_builtin_template(App& app, std::string_view name, std::string_view task) {
  auto read = core::workflow::builtin_workflow_templates(name, task);
  if (!read) {
    push_notice(
        app,
        fmt::format(
            fmt::runtime(core::translate("there is no template `{}`: `/workflow` — the list")),
            name),
        StyleSlot::text);
    return;
  }
  if (!*read) {
    push_notice(app,
                fmt::format(fmt::runtime(core::translate("template {}: {}")), name, read->error()),
                StyleSlot::text);
    return;
  }
  close_work_windows(app);
  open_plan_sheet(app, std::move(**read), std::string(task));
}

std::vector<PaletteItem> workflow_picker_rows(const std::vector<std::string>& saved) {
  std::vector<PaletteItem> rows;
  for (const std::string& name : saved)
    rows.push_back({"/workflow " + name, "saved: .vexmoor/workflows/" + name + ".md", "",
                    KeyEvent{kPaletteSendLine, 0}});
  // A template and the planner's row wait in the input line for the task.
  for (const core::workflow::BuiltinTemplate& t : core::workflow::builtin_templates())
    rows.push_back({"/workflow template " + std::string(t.name),
                    "template: " + std::string(t.description), "", KeyEvent{kPaletteIntoInput, 0}});
  rows.push_back({"/workflow", "the planner writes the steps for the task you type", "",
                  KeyEvent{kPaletteIntoInput, 0}});
  return rows;
}

namespace {

// `/workflow model [ROW] [MODEL]`, the line a row of the wizard's model list runs.
CommandOutcome workflow_model_command(App& app, std::string_view args) {
  if (args.empty() || !app.workflows.plan.open) {
    push_notice(app, core::translate("`/workflow model` answers an open wizard's `m`"),
                StyleSlot::text);
    return OutDone{};
  }
  const std::size_t blank = args.find(' ');
  std::string_view word = args.substr(0, blank);
  const std::string_view model = blank == std::string_view::npos
                                     ? std::string_view()
                                     : platform::trim_unicode_space(args.substr(blank));
  // A row number is ASCII digits after at most one "+"; any other word means every step.
  std::optional<std::size_t> row;
  if (word.starts_with('+')) word.remove_prefix(1);
  if (word.size() <= 9)
    if (const auto n = platform::parse_decimal(word)) row = static_cast<std::size_t>(*n);
  std::optional<std::string> chosen;
  if (!model.empty() && model != "current") chosen = std::string(model);
  (void)set_wizard_model(app, row, std::move(chosen));
  return OutDone{};
}

// Whether `name` is a saved workflow of the project. A file that is not there makes the words
// a template's name or the planner's task; one that is there but cannot be opened (a
// directory, no permission) is refused with its path and the reason, never taken as a task.
// Nothing but a regular file is opened, so a named pipe cannot hold the screen.
std::expected<bool, std::string> saved_workflow(const App& app, std::string_view name) {
  if (!app.session.project_dir || name.find('/') != std::string_view::npos) return false;
  const std::filesystem::path path =
      *app.session.project_dir / ".vexmoor" / "workflows" / (std::string(name) + ".md");
  const auto opened = platform::open_regular_file(path);
  if (opened) return true;
  if (opened.error() == ENOENT || opened.error() == ENOTDIR) return false;
  return std::unexpected(fmt::format("{}: {}", path.string(),
                                     opened.error() == ENODEV
                                         ? "not a regular file (a device, a pipe or a socket)"
                                         : std::strerror(opened.error())));
}

}  // namespace

std::optional<CommandOutcome> workflow_command(App& app, std::string_view args) {
  args = platform::trim_unicode_space(args);
  const std::size_t blank = args.find(' ');
  const std::string_view name = args.substr(0, blank);
  const std::string_view task = blank == std::string_view::npos
                                    ? std::string_view()
                                    : platform::trim_unicode_space(args.substr(blank));
  if (name == "template") {
    if (task.empty()) {
      push_notice(app, core::translate(kWorkflowUsage), StyleSlot::text);
      return CommandOutcome{OutDone{}};
    }
    const std::size_t cut = task.find(' ');
    start_builtin_template(app, task.substr(0, cut),
                           cut == std::string_view::npos
                               ? std::string_view()
                               : platform::trim_unicode_space(task.substr(cut)));
    return CommandOutcome{OutDone{}};
  }
  if (name == "model") return workflow_model_command(app, task);
  if (name.empty()) return std::nullopt;
  const std::expected<bool, std::string> saved = saved_workflow(app, name);
  if (!saved) {
    push_notice(app, core::translate(saved.error()), StyleSlot::dim);
    return CommandOutcome{OutDone{}};
  }
  if (!*saved) {
    // Not a saved workflow: a template's name starts the template with the words after it,
    // else all the words are the planner's task, written into steps once the person confirms
    // the empty plan.
    const auto templates = core::workflow::builtin_templates();
    if (std::any_of(templates.begin(), templates.end(),
                    [&](const auto& t) { return t.name == name; })) {
      start_builtin_template(app, name, task);
      return CommandOutcome{OutDone{}};
    }
    close_work_windows(app);
    open_plan_sheet(app, core::workflow::WorkflowPlan{}, std::string(args));
    return CommandOutcome{OutDone{}};
  }
  auto plan = core::workflow::open_saved_workflow(*app.session.project_dir, name, task);
  if (!plan) {
    push_notice(app, core::translate(plan.error()), StyleSlot::dim);
    return CommandOutcome{OutDone{}};
  }
  open_plan_sheet(app, std::move(*plan), std::string(task));
  return CommandOutcome{OutDone{}};
}

CommandOutcome run_workflow_command(App& app, std::string_view args, platform::MonoTime now) {
  if (std::optional<CommandOutcome> done = workflow_words(app, args, now)) return std::move(*done);
  if (std::optional<CommandOutcome> shown = workflow_command(app, args)) return std::move(*shown);
  // Only empty words come here, and the runs' words take those.
  push_notice(app, core::translate(kWorkflowUsage), StyleSlot::text);
  return OutDone{};
}

}  // namespace vx::tui
