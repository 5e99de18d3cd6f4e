// The schedule tools' service over the session's schedule list.
#include "tools/schedule_service.h"

#include "core/lang/lang.h"

namespace vx::tools {

namespace sched = core::schedule;

std::expected<ScheduleService::ParsedWhen, std::string> SessionSchedules::parse_when(
    std::string_view when, int64_t now) {
  auto parsed = sched::parse_when(when, now, zone_, true);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  std::lock_guard lock(parsed_mu_);
  const uint64_t token = next_token_++;
  // Only the latest few matter: each tool call parses and builds at once.
  if (parsed_.size() >= 8) parsed_.erase(parsed_.begin());
  parsed_.emplace_back(token, parsed->when);
  return ParsedWhen{std::move(parsed->when_text), std::string(parsed->rest), token};
}

std::expected<std::string, std::string> SessionSchedules::build_schedule(const ParsedWhen& when,
                                                                         std::string_view prompt,
                                                                         int64_t now) {
  std::optional<sched::ScheduleWhen> timing;
  {
    std::lock_guard lock(parsed_mu_);
    for (auto it = parsed_.begin(); it != parsed_.end(); ++it)
      if (it->first == when.token) {
        timing = std::move(it->second);
        parsed_.erase(it);
        break;
      }
  }
  if (!timing) return std::unexpected(std::string("say when again: the time was not read"));
  sched::ScheduleRequest request;
  request.when_text = when.expression;
  request.prompt = std::string(prompt);
  request.when = std::move(*timing);
  request.set_by_model = true;
  core::KeepEnglish english;
  std::lock_guard lock(handle_->mu);
  return sched::build_schedule(handle_->list, std::move(request), now, zone_);
}

void SessionSchedules::wake_scheduler() {
  sched::wake_scheduler(*handle_);
}

std::vector<ScheduleService::Entry> SessionSchedules::entries() {
  std::lock_guard lock(handle_->mu);
  std::vector<Entry> out;
  for (const sched::ScheduleEntry& e : handle_->list.entries) {
    Entry x;
    x.id = e.id;
    x.reminder = e.remind;
    switch (e.when.kind) {
      case core::session::ScheduleWhen::Kind::At:
        x.kind = When::At;
        break;
      case core::session::ScheduleWhen::Kind::Every:
        x.kind = When::Every;
        break;
      case core::session::ScheduleWhen::Kind::Cron:
        x.kind = When::Cron;
        break;
      case core::session::ScheduleWhen::Kind::Paced:
        x.kind = When::Loop;
        break;
    }
    x.when = e.said;
    x.state = static_cast<State>(e.state);
    x.next_fire = e.next;
    for (const auto& run : e.history) x.runs.push_back(Run{run.mark, run.line});
    out.push_back(std::move(x));
  }
  return out;
}

bool SessionSchedules::remove_schedule_by_id(std::string_view id) {
  std::lock_guard lock(handle_->mu);
  return sched::remove_schedule_by_id(handle_->list, id);
}

std::string SessionSchedules::format_fire_time(int64_t at, int64_t now) {
  core::KeepEnglish english;
  return sched::format_fire_time(at, zone_, now);
}

std::string SessionSchedules::describe_next_run(int64_t next, int64_t now) {
  return sched::describe_next_run(next, now, zone_);
}

}  // namespace vx::tools
