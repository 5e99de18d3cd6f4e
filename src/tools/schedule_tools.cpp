// The schedule tools' words.
#include "tools/schedule_tools.h"

#include <fmt/format.h>

#include "core/schedule/when.h"
#include "platform/text/unicode_space.h"
#include "tools/args.h"

namespace vx::tools {
namespace {

constexpr std::string_view kExamples =
    "`18:00`, `18:00 tomorrow`, `in 45m`, `every 10m`, `every weekday 9:00`, `mon,thu 9:30`, `cron "
    "*/15 9-18 * * 1-5`";

std::string_view kind_word(const ScheduleService::Entry& e) {
  if (e.reminder) return "remind";
  switch (e.kind) {
    case ScheduleService::When::At:
      return "once";
    case ScheduleService::When::Every:
      return "every";
    case ScheduleService::When::Cron:
      return "cron";
    case ScheduleService::When::Loop:
      return "loop";
  }
  return "once";
}

std::string_view outcome_mark(uint8_t o) {
  static constexpr std::string_view kMarks[] = {"⋯", "√", "×", "!", "√", "skipped", "missed"};
  return o < 7 ? kMarks[o] : "?";
}

}  // namespace

std::string clip_line(std::string_view text, size_t limit) {
  return core::schedule::clip_line(text, limit);
}

core::ToolOutput add_schedule(ScheduleService& s, std::string_view when, std::string_view prompt,
                              int64_t now) {
  std::string_view trimmed = platform::trim_unicode_space_unchecked(when);
  if (trimmed.empty())
    return core::ToolOutput::error(fmt::format("`when` is missing: {}", kExamples));
  auto parsed = s.parse_when(trimmed, now);
  if (!parsed) return core::ToolOutput::error(parsed.error());
  if (!platform::trim_unicode_space_unchecked(parsed->trailing_words).empty())
    return core::ToolOutput::error(fmt::format("`when` is only the time: {}", kExamples));
  auto id = s.build_schedule(*parsed, prompt, now);
  if (!id) return core::ToolOutput::error(id.error());
  s.wake_scheduler();
  for (const auto& e : s.entries()) {
    if (e.id != *id) continue;
    const std::string next = e.next_fire ? s.describe_next_run(*e.next_fire, now) : std::string();
    return core::ToolOutput::ok(
        fmt::format("scheduled {}: {}{}, runs here in this session; the person sees it and can "
                    "stop it with /schedule",
                    e.id, e.when, next));
  }
  return core::ToolOutput::error("the schedule went at once");
}

core::ToolOutput list_schedules(ScheduleService& s, int64_t now) {
  auto entries = s.entries();
  if (entries.empty()) return core::ToolOutput::ok("no schedules in this session");
  std::string text;
  for (const auto& e : entries) {
    if (!text.empty()) text += '\n';
    text += fmt::format("{} · {} · {}", e.id, kind_word(e), e.when);
    if (e.state != ScheduleService::State::Armed) {
      text += e.state == ScheduleService::State::Paused ? " · paused"
              : e.state == ScheduleService::State::Done ? " · done"
                                                        : " · expired";
    } else if (e.next_fire) {
      text += " · next " + s.format_fire_time(*e.next_fire, now);
    }
    if (!e.runs.empty()) {
      const auto& last = e.runs.back();
      text += fmt::format(" · last {}", outcome_mark(last.outcome));
      if (!last.text.empty()) text += " " + clip_line(last.text, 60);
    }
  }
  return core::ToolOutput::ok(std::move(text));
}

core::ToolOutput cancel_schedule(ScheduleService& s, std::string_view id_in) {
  std::string id(platform::trim_unicode_space_unchecked(id_in));
  if (s.remove_schedule_by_id(id)) {
    s.wake_scheduler();
    return core::ToolOutput::ok(id + " deleted");
  }
  return core::ToolOutput::error(fmt::format("there is no schedule {}: /schedule lists them", id));
}

}  // namespace vx::tools
