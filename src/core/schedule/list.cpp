// The session's schedule entries.
#include "core/schedule/list.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <tuple>

#include "core/lang/lang.h"
#include "core/permit/secret.h"
#include "platform/text/unicode_space.h"

namespace vx::core::schedule {
namespace {

std::unexpected<std::string> refuse(std::string_view english) {
  return std::unexpected(std::string(translate(english)));
}

session::ScheduleWhen journal_when(const ScheduleWhen& when) {
  session::ScheduleWhen w;
  if (const auto* at = std::get_if<WhenAt>(&when)) {
    w.kind = session::ScheduleWhen::Kind::At;
    w.at = at->at;
  } else if (const auto* every = std::get_if<WhenEvery>(&when)) {
    w.kind = session::ScheduleWhen::Kind::Every;
    w.every = every->interval;
    w.anchor = every->anchor;
  } else if (const auto* cron = std::get_if<CronSpec>(&when)) {
    w.kind = session::ScheduleWhen::Kind::Cron;
    w.cron = cron->text;
  } else {
    w.kind = session::ScheduleWhen::Kind::Paced;
  }
  return w;
}

}  // namespace

std::expected<std::string, std::string> build_schedule(ScheduleList& list, ScheduleRequest request,
                                                       int64_t now, const LocalZone& zone) {
  if (list.entries.size() >= kMaxSchedules)
    return std::unexpected(fmt::format(
        fmt::runtime(translate("a session keeps {} schedules at most: remove one first")),
        kMaxSchedules));
  const std::string prompt(platform::trim_unicode_space(request.prompt));
  if (prompt.empty())
    return refuse(request.is_reminder ? "say what to remind of" : "say what to run");
  if (prompt.size() > kMaxSchedulePrompt)
    return std::unexpected(fmt::format(
        fmt::runtime(translate("a scheduled prompt is {} bytes at most")), kMaxSchedulePrompt));
  if (permit::contains_secret(prompt))
    return refuse(
        "not scheduled: it contains what looks like a credential; a schedule keeps its prompt in "
        "the session's journal");
  const auto* every = std::get_if<WhenEvery>(&request.when);
  if (every && every->interval < list.limits.min_interval)
    return std::unexpected(fmt::format(fmt::runtime(translate("the shortest interval is {}")),
                                       format_interval(list.limits.min_interval)));
  const int64_t lifetime =
      static_cast<int64_t>(std::max<uint32_t>(1, list.limits.lifetime_days)) * kDay;
  std::optional<int64_t> next, expires;
  if (const auto* at = std::get_if<WhenAt>(&request.when)) {
    if (at->at <= now) return refuse("that time has passed");
    next = at->at;
  } else if (every) {
    if (request.run_now) {
      next = now;
    } else if (now < every->anchor) {
      next = every->anchor;
    } else {
      const uint64_t k = std::max<uint64_t>(1, every->interval);
      const uint64_t steps = static_cast<uint64_t>(now - every->anchor) / k + 1;
      __int128 t = static_cast<__int128>(every->anchor) + static_cast<__int128>(steps) * k;
      if (t > INT64_MAX) return refuse("that time has passed");
      next = static_cast<int64_t>(t);
    }
    expires = now + lifetime;
  } else if (const auto* cron = std::get_if<CronSpec>(&request.when)) {
    next = next_cron_fire(*cron, now, zone);
    if (!next) return refuse("that time has passed");
    expires = now + lifetime;
  } else {
    next = now;
    expires = now + kDay;
  }
  ++list.id_counter;
  ScheduleEntry e;
  e.id = "s-" + std::to_string(list.id_counter);
  e.origin = request.set_by_model ? ScheduleEntry::Origin::Model : ScheduleEntry::Origin::Person;
  e.remind = request.is_reminder;
  e.when = journal_when(request.when);
  e.said = std::move(request.when_text);
  e.prompt = prompt;
  e.created = now;
  e.expires = expires;
  e.next = next;
  list.entries.push_back(std::move(e));
  ++list.revision;
  return list.entries.back().id;
}

bool remove_schedule_by_id(ScheduleList& list, std::string_view id) {
  const size_t gone =
      std::erase_if(list.entries, [&](const ScheduleEntry& e) { return e.id == id; });
  if (gone == 0) return false;
  ++list.revision;
  return true;
}

void wake_scheduler(ScheduleHandle& handle) {
  std::lock_guard lock(handle.waker_mu);
  if (handle.waker) handle.waker();
}

std::optional<std::string> pause_schedule(ScheduleList& list, std::string_view id,
                                          std::string_view reason) {
  for (ScheduleEntry& e : list.entries) {
    if (e.id != id) continue;
    if (e.state != ScheduleEntry::State::Armed)
      return fmt::format(fmt::runtime(translate("{} is {} already")), e.id,
                         schedule_state_word(e.state));
    e.state = ScheduleEntry::State::Paused;
    e.why = std::string(reason);
    ++list.revision;
    return std::nullopt;
  }
  return fmt::format(fmt::runtime(translate("there is no schedule {}: /schedule lists them")), id);
}

bool stays_armed_on_resume(const ScheduleEntry& e) {
  return e.remind && e.when.kind == session::ScheduleWhen::Kind::At;
}

void pause_schedules_on_resume(ScheduleList& list, std::vector<ScheduleEntry> loaded) {
  uint32_t high = 0;
  for (ScheduleEntry& e : loaded) {
    if (e.state == ScheduleEntry::State::Armed && !stays_armed_on_resume(e)) {
      e.state = ScheduleEntry::State::Paused;
      e.why = "the session was resumed";
    }
    if (!e.history.empty() && e.history.back().mark == 0) {
      e.history.back().mark = 3;
      e.history.back().line = "the session ended";
    }
    std::string_view digits = e.id;
    if (digits.starts_with("s-")) {
      digits.remove_prefix(2);
      if (digits.starts_with('+')) digits.remove_prefix(1);
      uint32_t n = 0;
      const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
      if (ec == std::errc() && end == digits.data() + digits.size() && !digits.empty())
        high = std::max(high, n);
    }
  }
  list.entries = std::move(loaded);
  list.id_counter = high;
  ++list.revision;
}

std::string_view schedule_state_word(ScheduleEntry::State state) {
  switch (state) {
    case ScheduleEntry::State::Armed:
      return translate("armed");
    case ScheduleEntry::State::Paused:
      return translate("paused");
    case ScheduleEntry::State::Done:
      return translate("done");
    case ScheduleEntry::State::Expired:
      return translate("expired");
  }
  return "armed";
}

std::string_view schedule_kind_word(const session::ScheduleWhen& when, bool reminder) {
  if (reminder) return translate("remind");
  switch (when.kind) {
    case session::ScheduleWhen::Kind::At:
      return translate("once");
    case session::ScheduleWhen::Kind::Every:
      return translate("every");
    case session::ScheduleWhen::Kind::Cron:
      return "cron";
    case session::ScheduleWhen::Kind::Paced:
      return translate("loop");
  }
  return "once";
}

std::string_view schedule_run_mark(std::uint8_t mark) {
  static constexpr std::string_view kMarks[] = {"⋯", "√", "×", "!", "√", "skipped", "missed"};
  return mark < std::size(kMarks) ? kMarks[mark] : "?";
}

std::vector<std::size_t> side_schedule_order(const ScheduleList& list) {
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < list.entries.size(); ++i) {
    const ScheduleEntry::State state = list.entries[i].state;
    if (state == ScheduleEntry::State::Armed || state == ScheduleEntry::State::Paused)
      order.push_back(i);
  }
  // A paused schedule keeps the time it had, but it is not the next to fire.
  auto key = [&](std::size_t i) {
    const ScheduleEntry& e = list.entries[i];
    const bool paused = e.state == ScheduleEntry::State::Paused;
    return std::tuple(paused, !e.next.has_value(), e.next.value_or(0));
  };
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return key(a) < key(b); });
  return order;
}

}  // namespace vx::core::schedule
