// The file is read on the interface's thread: a workflow is a small text of the project.
#include "tui/app/commands/workflow_command.h"

#include <filesystem>
#include <string>

#include "core/workflow/check.h"
#include "platform/unicode_space.h"
#include "tui/app/plan_sheet.h"
#include "tui/app/rows.h"

namespace vx::tui {

std::optional<CommandOutcome> workflow_command(App& app, std::string_view args) {
  args = platform::trim_unicode_space(args);
  const std::size_t blank = args.find(' ');
  const std::string_view name = args.substr(0, blank);
  const std::string_view task = blank == std::string_view::npos
                                    ? std::string_view()
                                    : platform::trim_unicode_space(args.substr(blank));
  if (name.empty() || !app.project_dir) return std::nullopt;
  const std::filesystem::path file =
      *app.project_dir / ".vexmoor" / "workflows" / (std::string(name) + ".md");
  std::error_code ec;
  if (name.find('/') != std::string_view::npos || !std::filesystem::is_regular_file(file, ec))
    return std::nullopt;
  auto plan = core::workflow::load_project_workflow(*app.project_dir, name);
  if (!plan) {
    push_notice(app, plan.error(), StyleSlot::error);
    return CommandOutcome{OutDone{}};
  }
  open_plan_sheet(app, std::move(*plan), std::string(task));
  return CommandOutcome{OutDone{}};
}

}  // namespace vx::tui
