// The quit's warnings, each given once a session.
#include "tui/app/quit_warnings.h"

#include <mutex>

#include "core/lang/lang.h"
#include "core/schedule/list.h"
#include "tools/shell/jobs.h"
#include "tui/app/state.h"
#include "tui/term/fold.h"

namespace vx::tui {
namespace {

void push_counted(std::uint64_t n, std::string_view noun, std::string& out) {
  push_decimal(n, out);
  out += ' ';
  out += noun;
  if (n != 1) out += 's';
}

ArmedSchedules armed_schedules(App& app) {
  ArmedSchedules n;
  if (!app.schedules.handle) return n;
  std::lock_guard lock(app.schedules.handle->mu);
  for (const auto& e : app.schedules.handle->list.entries) {
    if (e.state != core::session::ScheduleEntry::State::Armed) continue;
    ++n.armed;
    if (core::schedule::stays_armed_on_resume(e))
      ++n.kept;
    else if (e.when.kind == core::session::ScheduleWhen::Kind::At)
      ++n.paused_once;
  }
  return n;
}

std::uint64_t running_jobs(App& app) {
  if (!app.jobs.table) return 0;
  std::uint64_t n = 0;
  for (std::uint32_t id : tools::job_ids(*app.jobs.table))
    if (tools::job_is_running(*app.jobs.table, id)) ++n;
  return n;
}

// Subagents still running once their turn is over were let go by it; while
// a turn runs, a quit stops its own subagents with it all the same.
std::uint64_t running_subagents(const App& app) {
  std::uint64_t n = 0;
  for (const auto& s : app.agents.list)
    if (s.state < 2) ++n;
  return n;
}

}  // namespace

std::optional<std::string> schedules_warning(const ArmedSchedules& n) {
  if (n.armed == 0) return std::nullopt;
  std::string text = "↻ ";
  push_counted(n.armed, "armed schedule", text);
  text += " will not run once the session ends: quit again to quit ";
  // Said as the resume does it: a one-time schedule the model set comes back paused too.
  if (n.paused_once == 0)
    text += "(--resume brings them back, the recurring ones paused)";
  else if (n.kept == 0)
    text += "(--resume brings them back paused)";
  else
    text += "(--resume brings them back, paused but for your one-time reminders)";
  return std::string(core::translate(text));
}

std::optional<std::string> work_warning(std::uint64_t jobs, std::uint64_t subagents) {
  if (jobs == 0 && subagents == 0) return std::nullopt;
  std::string text;
  if (subagents == 0) {
    if (jobs == 1)
      return std::string(
          core::translate("1 background job is running: quit again to stop it (/jobs shows it)"));
    push_decimal(jobs, text);
    text += " background jobs are running: quit again to stop them (/jobs shows them)";
  } else if (jobs == 0) {
    if (subagents == 1)
      return std::string(core::translate(
          "1 subagent let go is running: quit again to stop it (/agents shows it)"));
    push_decimal(subagents, text);
    text += " subagents let go are running: quit again to stop them (/agents shows them)";
  } else {
    push_counted(jobs, "background job", text);
    text += " and ";
    push_counted(subagents, "subagent", text);
    text += " let go are running: quit again to stop them (/jobs and /agents show them)";
  }
  return std::string(core::translate(text));
}

std::optional<std::string> next_quit_warning(App& app) {
  if (!app.furniture.quit_schedules_warned) {
    if (auto w = schedules_warning(armed_schedules(app))) {
      app.furniture.quit_schedules_warned = true;
      return w;
    }
  }
  if (!app.furniture.quit_work_warned) {
    if (auto w = work_warning(running_jobs(app), running_subagents(app))) {
      app.furniture.quit_work_warned = true;
      return w;
    }
  }
  return std::nullopt;
}

}  // namespace vx::tui
