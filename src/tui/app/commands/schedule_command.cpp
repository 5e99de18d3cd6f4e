// The loop, schedule and remind commands over the shared schedule list.
#include "tui/app/commands/schedule_command.h"

#include <string>
#include <vector>

#include "core/lang.h"
#include "core/schedule/list.h"
#include "platform/text.h"
#include "tools/schedule_service.h"
#include "tools/schedule_tools.h"
#include "tui/app/commands/handlers.h"
#include "tui/app/commands/todo_command.h"
#include "tui/app/rows.h"
#include "tui/pager.h"

namespace vx::tui {

namespace {

using core::schedule::ScheduleEntry;
using core::schedule::ScheduleHandle;
using Kind = core::session::ScheduleWhen::Kind;

constexpr std::string_view kUsage =
    "`/loop 10m PROMPT` · `/loop PROMPT` (self-paced) · `/loop stop [ID]` · `/schedule WHEN "
    "PROMPT` · `/schedule pause|resume|run|rm ID` · `/remind WHEN TEXT` · `/schedule` — the window";

enum class Made : std::uint8_t { Loop, Schedule, Reminder };

std::string fill(std::string_view text, std::string_view value) {
  std::string out(text);
  if (const std::size_t at = out.find("{}"); at != std::string::npos) out.replace(at, 2, value);
  return out;
}

CommandOutcome notice(App& app, std::string_view text) {
  push_notice(app, text, StyleSlot::text);
  return OutDone{};
}

// The worker writes the list into the session's log after each command; a
// poke is a command with nothing else to do.
CommandOutcome list_changed(App& app) {
  core::schedule::wake_scheduler(*app.schedules);
  return OutWorker{core::WorkerCommand::of(core::WorkerCommandKind::Poke)};
}

bool is_loop(const ScheduleEntry& e) {
  return !e.remind && (e.when.kind == Kind::Paced || e.when.kind == Kind::Every);
}

CommandOutcome show_schedules(App& app, std::int64_t now) {
  // The schedules window belongs to the work windows, which this build does
  // not have: the list opens in the window of text.
  tools::SessionSchedules service(app.schedules);
  const core::ToolOutput listed = tools::list_schedules(service, now);
  open_pager(app.pager, kPagerHelp, std::string(core::translate("schedules")),
             platform::terminal_safe_text(core::translate(listed.text)).view());
  return OutDone{};
}

CommandOutcome add_schedule(App& app, std::string_view args, Made made, std::int64_t now) {
  const core::LocalZone& zone = core::local_zone();
  auto parsed = core::schedule::parse_when(args, now, zone, made == Made::Loop);
  core::schedule::ScheduleRequest request;
  request.is_reminder = made == Made::Reminder;
  if (parsed) {
    if (made == Made::Loop && !std::holds_alternative<core::schedule::WhenEvery>(parsed->when)) {
      return notice(app, std::string(core::translate(
                             "a loop runs on an interval (`/loop 10m …`) or by itself (`/loop …`); "
                             "a time of day is `/schedule`")) +
                             "\n" + std::string(core::translate(kUsage)));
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
    return notice(app, parsed.error() + "\n" + std::string(core::translate(kUsage)));
  }
  request.run_now = made == Made::Loop;
  std::optional<ScheduleEntry> entry;
  std::string refused;
  {
    std::lock_guard lock(app.schedules->mu);
    auto id = core::schedule::build_schedule(app.schedules->list, std::move(request), now, zone);
    if (!id) {
      refused = std::move(id.error());
    } else {
      for (const ScheduleEntry& e : app.schedules->list.entries) {
        if (e.id == *id) entry = e;
      }
    }
  }
  if (!entry) return notice(app, refused);
  std::string line = made == Made::Loop ? "↻ " : "◷ ";
  line += entry->id + " " + entry->said + " · ";
  line += platform::terminal_safe_text(core::schedule::clip_line(entry->prompt, 60)).view();
  if (made == Made::Loop) {
    line += core::translate(" · first run now");
  } else if (entry->next) {
    std::string next(core::translate(" · next {} (in {})"));
    next = fill(next, core::schedule::format_fire_time(*entry->next, zone, now));
    line += fill(next, core::schedule::format_interval(*entry->next - now));
  }
  if (made == Made::Reminder) line += core::translate(" · a reminder costs no tokens");
  push_notice(app, line, StyleSlot::text);
  return list_changed(app);
}

CommandOutcome stop_loops(App& app, std::string_view id) {
  std::vector<std::string> ids;
  {
    std::lock_guard lock(app.schedules->mu);
    for (const ScheduleEntry& e : app.schedules->list.entries) {
      if (e.state == ScheduleEntry::State::Armed && is_loop(e) && (id.empty() || e.id == id)) {
        ids.push_back(e.id);
      }
    }
    for (const std::string& each : ids) {
      (void)core::schedule::pause_schedule(app.schedules->list, each, "stopped by /loop stop");
    }
  }
  if (ids.empty()) {
    return notice(app, core::translate(id.empty() ? "no loop runs"
                                                  : "no such loop runs: /schedule lists them"));
  }
  std::string joined;
  for (const std::string& each : ids) joined += (joined.empty() ? "" : ", ") + each;
  std::string text(core::translate("{} paused {}: /schedule resume ID goes on"));
  push_notice(app, fill(fill(text, "↻"), joined), StyleSlot::text);
  return list_changed(app);
}

// A paused entry armed again from its next time still ahead; an entry whose
// one time has passed stays as it is.
std::optional<std::string> resume_schedule(core::schedule::ScheduleList& list, std::string_view id,
                                           std::int64_t now) {
  for (ScheduleEntry& e : list.entries) {
    if (e.id != id) continue;
    if (e.state != ScheduleEntry::State::Paused) {
      return fill(fill(std::string(core::translate("{} is {} already")), e.id),
                  core::schedule::schedule_state_word(e.state));
    }
    if (e.when.kind == Kind::At && e.next && *e.next <= now) {
      return std::string(core::translate("that time has passed"));
    }
    if (e.when.kind == Kind::Paced || e.when.kind == Kind::Every) e.next = now;
    e.state = ScheduleEntry::State::Armed;
    e.why.clear();
    ++list.revision;
    return std::nullopt;
  }
  return fill(std::string(core::translate("there is no schedule {}: /schedule lists them")), id);
}

CommandOutcome schedule_entry_command(App& app, std::string_view word, std::string_view id,
                                      std::int64_t now) {
  if (id.empty()) {
    return notice(app, fill(core::translate("`/schedule {} ID` — /schedule lists them"), word));
  }
  if (word == "run") return not_built_command(app, "schedule run");
  std::optional<std::string> refused;
  const std::string key(id);
  {
    std::lock_guard lock(app.schedules->mu);
    auto& list = app.schedules->list;
    if (word == "rm" || word == "delete") {
      if (!core::schedule::remove_schedule_by_id(list, key)) {
        refused = fill(std::string(core::translate("there is no schedule {}: /schedule lists them")), key);
      }
    } else if (word == "pause") {
      refused = core::schedule::pause_schedule(list, key, "paused by /schedule pause");
    } else {
      refused = resume_schedule(list, key, now);
    }
  }
  if (refused) return notice(app, *refused);
  const std::string_view done = word == "pause"    ? " paused"
                                : word == "resume" ? " armed again"
                                                   : " deleted";
  push_notice(app, key + std::string(core::translate(done)), StyleSlot::text);
  return list_changed(app);
}

}  // namespace

CommandOutcome loop_schedule_remind_command(App& app, std::string_view word,
                                            std::string_view args, std::int64_t now) {
  if (!app.schedules) {
    return notice(app, core::translate("schedules are off: `schedules = \"on\"` in settings.toml"));
  }
  if (args.empty()) return show_schedules(app, now);
  const auto [first, rest] = split_first_word(args);
  if (first == "help") return notice(app, core::translate(kUsage));
  if (word == "loop") {
    if (first == "stop") return stop_loops(app, rest);
    return add_schedule(app, args, Made::Loop, now);
  }
  if (word == "remind") return add_schedule(app, args, Made::Reminder, now);
  for (std::string_view w : {"pause", "resume", "run", "rm", "delete"}) {
    if (first == w) return schedule_entry_command(app, first, rest, now);
  }
  return add_schedule(app, args, Made::Schedule, now);
}

}  // namespace vx::tui
