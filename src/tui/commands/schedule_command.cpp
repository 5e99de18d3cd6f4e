// The loop, schedule and remind commands over the shared schedule list.
#include "tui/commands/schedule_command.h"

#include <chrono>
#include <string>
#include <vector>

#include "core/catalog/catalog.h"
#include "core/lang/lang.h"
#include "core/schedule/list.h"
#include "platform/text/text.h"
#include "platform/text/unicode_space.h"
#include "tui/commands/calls.h"
#include "tui/commands/todo_command.h"
#include "tui/schedule/schedule.h"
#include "tui/text/pager.h"
#include "tui/transcript/rows.h"

namespace vx::tui {

namespace {

using core::schedule::ScheduleEntry;
using core::schedule::ScheduleHandle;
using ScheduleCommandKind = core::session::ScheduleWhen::Kind;

constexpr std::string_view kScheduleCommandUsage =
    "`/loop 10m PROMPT` · `/loop PROMPT` (self-paced) · `/loop stop [ID]` · `/schedule WHEN "
    "PROMPT` · `/schedule pause|resume|run|rm ID` · `/remind WHEN TEXT` · `/schedule` — the window";

enum class Made : std::uint8_t { Loop, Schedule, Reminder };

// What one run of a prompt costs at least: the conversation as it stands sent
// again uncached at the model's input price, in whole cents rounded up; none
// before the first request or without a price.
std::optional<std::uint64_t> run_cost_cents(const App& app) {
  const std::uint64_t context = app.session.last_request_in + app.session.last_request_out;
  const auto& catalog = app.session.status_facts.catalog;
  if (context == 0 || !catalog) return std::nullopt;
  std::uint64_t price = 0;  // millionths of a dollar a million tokens
  if (auto info = core::catalog_model_info(*catalog, app.session.account, app.session.model))
    price = info->input;
  if (price == 0) {
    const auto listed = core::version_ordered_match(*catalog, app.session.model);
    if (listed) price = listed->first;
  }
  if (price == 0) return std::nullopt;
  const unsigned __int128 product = static_cast<unsigned __int128>(context) * price;
  constexpr std::uint64_t kPerCent =
      10'000'000'000;  // dollars are 10^12 of the product, a cent 10^10
  return static_cast<std::uint64_t>((product + kPerCent - 1) / kPerCent);
}

std::string schedule_command_fill(std::string_view text, std::string_view value) {
  std::string out(text);
  if (const std::size_t at = out.find("{}"); at != std::string::npos) out.replace(at, 2, value);
  return out;
}

CommandOutcome schedule_command_notice(App& app, std::string_view text) {
  push_notice(app, text, StyleSlot::text);
  return OutDone{};
}

// The worker writes the list into the session's log after each command; a
// poke is a command with nothing else to do.
CommandOutcome list_changed(App& app) {
  core::schedule::wake_scheduler(*app.schedules.handle);
  return OutWorker{core::WorkerCommand::of(core::WorkerCommandKind::Poke)};
}

bool is_loop(const ScheduleEntry& e) {
  return !e.remind &&
         (e.when.kind == ScheduleCommandKind::Paced || e.when.kind == ScheduleCommandKind::Every);
}

CommandOutcome show_schedules(App& app) {
  open_schedule_window(app.schedules);
  return OutDone{};
}

CommandOutcome add_schedule(App& app, std::string_view args, Made made, std::int64_t now) {
  const core::LocalZone& zone = core::local_zone();
  auto parsed = core::schedule::parse_when(args, now, zone, made == Made::Loop);
  core::schedule::ScheduleRequest request;
  request.is_reminder = made == Made::Reminder;
  if (parsed) {
    if (made == Made::Loop && !std::holds_alternative<core::schedule::WhenEvery>(parsed->when)) {
      return schedule_command_notice(
          app, std::string(core::translate(
                   "a loop runs on an interval (`/loop 10m …`) or by itself (`/loop …`); "
                   "a time of day is `/schedule`")) +
                   "\n" + std::string(core::translate(kScheduleCommandUsage)));
    }
    request.when = parsed->when;
    request.when_text = parsed->when_text;
    if (made == Made::Loop && !request.when_text.starts_with("every")) {
      request.when_text.insert(0, "every ");
    }
    request.prompt = std::string(parsed->rest);
  } else if (made == Made::Loop) {
    request.when = core::schedule::WhenLoop{};
    request.when_text = "loop";
    request.prompt = std::string(args);
  } else {
    return schedule_command_notice(
        app, parsed.error() + "\n" + std::string(core::translate(kScheduleCommandUsage)));
  }
  request.run_now = made == Made::Loop;
  std::optional<ScheduleEntry> entry;
  std::string refused;
  {
    std::lock_guard lock(app.schedules.handle->mu);
    auto id =
        core::schedule::build_schedule(app.schedules.handle->list, std::move(request), now, zone);
    if (!id) {
      refused = std::move(id.error());
    } else {
      for (const ScheduleEntry& e : app.schedules.handle->list.entries) {
        if (e.id == *id) entry = e;
      }
    }
  }
  if (!entry) return schedule_command_notice(app, refused);
  std::string line = made == Made::Loop ? "↻ " : "◷ ";
  line += entry->id + " " + entry->said + " · ";
  line += platform::terminal_safe_text(core::schedule::clip_line(entry->prompt, 60)).view();
  if (made == Made::Loop) {
    line += core::translate(" · first run now");
  } else if (entry->next) {
    std::string next(core::translate(" · next {} (in {})"));
    next = schedule_command_fill(next, core::schedule::format_fire_time(*entry->next, zone, now));
    line += schedule_command_fill(next, core::schedule::format_interval(*entry->next - now));
  }
  if (made == Made::Reminder) {
    line += core::translate(" · a reminder costs no tokens");
  } else if (const auto cents = run_cost_cents(app)) {
    line += core::interface_is_russian() ? " · каждый запуск ≈$" : " · each run ≈$";
    line += std::to_string(*cents / 100) + "." + (*cents % 100 < 10 ? "0" : "") +
            std::to_string(*cents % 100);
    line += core::interface_is_russian() ? " с холодным кэшем" : " with a cold cache";
  }
  push_notice(app, line, StyleSlot::text);
  return list_changed(app);
}

CommandOutcome stop_loops(App& app, std::string_view id) {
  std::vector<std::string> ids;
  {
    std::lock_guard lock(app.schedules.handle->mu);
    for (const ScheduleEntry& e : app.schedules.handle->list.entries) {
      if (e.state == ScheduleEntry::State::Armed && is_loop(e) && (id.empty() || e.id == id)) {
        ids.push_back(e.id);
      }
    }
    for (const std::string& each : ids) {
      (void)core::schedule::pause_schedule(app.schedules.handle->list, each,
                                           "stopped by /loop stop");
    }
  }
  if (ids.empty()) {
    return schedule_command_notice(
        app,
        core::translate(id.empty() ? "no loop runs" : "no such loop runs: /schedule lists them"));
  }
  std::string joined;
  for (const std::string& each : ids) joined += (joined.empty() ? "" : ", ") + each;
  std::string text(core::translate("{} paused {}: /schedule resume ID goes on"));
  push_notice(app, schedule_command_fill(schedule_command_fill(text, "↻"), joined),
              StyleSlot::text);
  return list_changed(app);
}

CommandOutcome schedule_entry_command(App& app, std::string_view word, std::string_view id,
                                      platform::MonoTime now) {
  if (id.empty()) {
    return schedule_command_notice(
        app,
        schedule_command_fill(core::translate("`/schedule {} ID` — /schedule lists them"), word));
  }
  const ScheduleAction action = word == "run"                      ? ScheduleAction::RunNow
                                : word == "rm" || word == "delete" ? ScheduleAction::Delete
                                                                   : ScheduleAction::PauseResume;
  // Pause of a schedule not armed, and resume of one armed, answer as the
  // list's rule does rather than turning it the other way.
  if (action == ScheduleAction::PauseResume) {
    std::optional<std::string> refused;
    {
      std::lock_guard lock(app.schedules.handle->mu);
      for (const ScheduleEntry& e : app.schedules.handle->list.entries) {
        if (e.id != id) continue;
        const bool armed = e.state == ScheduleEntry::State::Armed;
        if (armed == (word == "resume"))
          refused = schedule_command_fill(
              schedule_command_fill(std::string(core::translate("{} is {} already")), e.id),
              core::schedule::schedule_state_word(e.state));
      }
    }
    if (refused) return schedule_command_notice(app, *refused);
  }
  return schedule_window_text(app, action, platform::trim_unicode_space(id), true, now);
}

}  // namespace

CommandOutcome loop_schedule_remind_command(App& app, std::string_view word, std::string_view args,
                                            std::int64_t now) {
  if (!app.schedules.handle) {
    return schedule_command_notice(
        app, core::translate("schedules are off: `schedules = \"on\"` in settings.toml"));
  }
  if (args.empty()) return show_schedules(app);
  const auto [first, rest] = split_first_word(args);
  if (first == "help") return schedule_command_notice(app, core::translate(kScheduleCommandUsage));
  if (word == "loop") {
    if (first == "stop") return stop_loops(app, rest);
    return add_schedule(app, args, Made::Loop, now);
  }
  if (word == "remind") return add_schedule(app, args, Made::Reminder, now);
  for (std::string_view w : {"pause", "resume", "run", "rm", "delete"}) {
    if (first == w)
      return schedule_entry_command(app, first, rest, std::chrono::steady_clock::now());
  }
  return add_schedule(app, args, Made::Schedule, now);
}

}  // namespace vx::tui
