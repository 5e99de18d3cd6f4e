#include "tui/app/host_commands.h"

#include <fmt/format.h>

#include "core/lang.h"
#include "platform/text.h"
#include "platform/unicode_space.h"
#include "tools/jobs.h"
#include "tui/app/rows.h"

namespace vx::tui {
namespace {

void list_jobs(App& app) {
  if (!app.jobs) {
    push_notice(app, core::translate("background jobs are off in this session"));
    return;
  }
  std::string text;
  for (uint32_t id : tools::job_ids(*app.jobs)) {
    auto job = tools::job_snapshot(*app.jobs, id);
    if (!job) continue;
    if (!text.empty()) text += '\n';
    text += fmt::format("job {} · {} · {}", job->id,
                        job->ended ? core::translate("ended") : core::translate("running"),
                        platform::terminal_safe_text(job->command).view());
  }
  push_notice(app, text.empty() ? std::string(core::translate("no background jobs")) : text);
}

}  // namespace

std::optional<CommandOutcome> host_command(App& app, std::string_view line) {
  const std::string_view word = platform::trim_unicode_space(line);
  if (word == "/restart") {
    app.restart_asked = true;
    return OutQuit{};
  }
  if (word == "/jobs") {
    list_jobs(app);
    return OutDone{};
  }
  return std::nullopt;
}

}  // namespace vx::tui
