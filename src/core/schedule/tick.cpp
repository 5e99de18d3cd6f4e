// The scheduler's pass and the arming of a paused schedule.
#include "core/schedule/tick.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/lang/lang.h"
#include "core/schedule/fire.h"

namespace vx::core::schedule {
namespace {

using State = ScheduleEntry::State;
using Kind = session::ScheduleWhen::Kind;

std::string translated(std::string_view english, auto&&... args) {
  return fmt::format(fmt::runtime(translate(english)), std::forward<decltype(args)>(args)...);
}

std::string whole_dollars(uint64_t cents) { return fmt::format("${}", cents / 100); }

uint32_t add_one(uint32_t n) { return n == UINT32_MAX ? n : n + 1; }

// Steps a recurring schedule from its due slot to its latest slot at or
// before now, counting the slots passed by; past a day only the last day is
// stepped and everything older counts as one.
std::pair<int64_t, uint32_t> latest_slot(const ScheduleEntry& e, int64_t due, int64_t now,
                                         const LocalZone& zone) {
  int64_t slot = due;
  uint32_t passed = 0;
  if (now - due > kDay) {
    const std::optional<int64_t> first = next_slot_after(e, now - kDay, zone);
    if (!first || *first > now) return {due, 0};
    slot = *first;
    passed = 1;
  }
  for (;;) {
    const std::optional<int64_t> next = next_slot_after(e, slot, zone);
    if (!next || *next > now) break;
    slot = *next;
    passed = add_one(passed);
  }
  return {slot, passed};
}

}  // namespace

std::optional<int64_t> next_slot_after(const ScheduleEntry& e, int64_t t, const LocalZone& zone) {
  if (e.when.kind == Kind::Every) {
    const int64_t k = static_cast<int64_t>(std::max<uint64_t>(e.when.every, 1));
    if (t < e.when.anchor) return e.when.anchor;
    return e.when.anchor + (floor_div(t - e.when.anchor, k) + 1) * k;
  }
  if (e.when.kind == Kind::Cron) {
    auto spec = parse_cron(e.when.cron);
    if (!spec) return std::nullopt;
    return next_cron_fire(*spec, t, zone);
  }
  return std::nullopt;
}

std::optional<int64_t> earliest_next_fire(const ScheduleList& list) {
  std::optional<int64_t> at;
  for (const ScheduleEntry& e : list.entries)
    if (e.state == State::Armed && e.next && (!at || *e.next < *at)) at = e.next;
  return at;
}

TickResult tick_schedules(ScheduleList& list, int64_t now, const LocalZone& zone) {
  TickResult out;
  std::erase_if(list.last_hour, [&](int64_t t) { return t <= now - 3600; });
  const ScheduleLimits& limits = list.limits;
  const int64_t today = floor_div(now + zone_utc_offset(zone, now), kDay);
  for (ScheduleEntry& e : list.entries) {
    if (e.state != State::Armed || !e.next || *e.next > now) continue;
    const int64_t due = *e.next;
    const bool recurring = e.when.kind == Kind::Every || e.when.kind == Kind::Cron;
    if (e.when.kind == Kind::At && !e.remind && now - due > kMissedAfter) {
      record_schedule_run(e, due, now, kMarkMissed, "late by more than 12h");
      e.state = State::Done;
      e.why = "missed: the machine slept past it";
      e.next.reset();
      out.notices.push_back(translated("{} missed: it was due {}, {} ago", e.id,
                                       format_fire_time(due, zone, now),
                                       format_interval(now - due)));
      ++list.revision;
      continue;
    }
    auto [slot, passed] = recurring ? latest_slot(e, due, now, zone) : std::pair{due, 0u};
    ++list.revision;
    if (e.last_slot && slot <= *e.last_slot) {
      // A slot that ran already does not run again.
      e.next = recurring ? next_slot_after(e, std::max(now, *e.last_slot), zone) : std::nullopt;
      continue;
    }
    if (e.when.kind == Kind::Every && e.last_slot) {
      const uint64_t spacing = std::max<uint64_t>(e.when.every, limits.min_interval);
      if (static_cast<uint64_t>(slot - *e.last_slot) < spacing / 2) {
        const std::string why = "the scheduler fired too often — paused; this is a bug, please report";
        e.state = State::Paused;
        e.why = why;
        out.notices.push_back(e.id + " " + std::string(translate(why)));
        continue;
      }
    }
    auto next_after_now = [&] {
      std::optional<int64_t> next = recurring ? next_slot_after(e, now, zone) : std::nullopt;
      if (next && e.expires && *next > *e.expires) next.reset();
      return next;
    };
    if (!e.remind) {
      if (e.day != today) e.day = today, e.day_cents = 0;
      if (list.day != today) list.day = today, list.day_cents = 0;
      const uint64_t all_cap = limits.day_cents_ceiling != 0 ? limits.day_cents_ceiling : 1000;
      std::optional<std::string> spent;
      if (e.day_cents >= limits.day_cents)
        spent = "today's " + whole_dollars(limits.day_cents) + " for it is spent";
      else if (list.day_cents >= all_cap)
        spent = "today's " + whole_dollars(all_cap) + " for all schedules is spent";
      if (spent) {
        record_schedule_run(e, slot, now, kMarkSkipped, std::move(*spent));
        e.last_slot = slot;
        e.next = next_after_now();
        if (!e.next) {
          e.state = e.when.kind == Kind::At ? State::Done : State::Expired;
          if (e.when.kind == Kind::At) e.why = "ran";
        }
        continue;
      }
      if (list.last_hour.size() >= kRunsPerHour) {
        e.state = State::Paused;
        e.why = fmt::format("more than {} runs in an hour across the schedules", kRunsPerHour);
        out.notices.push_back(translated(
            "{} paused: more than {} runs in an hour across the schedules", e.id, kRunsPerHour));
        continue;
      }
      list.last_hour.push_back(now);
    }
    e.last_slot = slot;
    e.last_fired = now;
    ++e.runs;
    if (passed != 0)
      record_schedule_run(e, slot, now, kMarkMissed,
                          fmt::format("{} earlier slots passed by: the machine slept", passed));
    record_schedule_run(e, slot, now, e.remind ? kMarkSaid : kMarkRunning, {});
    bool last_run = false;
    if (e.when.kind == Kind::At) {
      e.next.reset();
      e.state = State::Done;
      e.why = e.remind ? "said" : "ran";
    } else if (e.when.kind == Kind::Paced) {
      e.next.reset();  // the run's WAKE line sets it
    } else {
      e.next = next_after_now();
      if (!e.next) {
        last_run = true;
        e.state = State::Expired;
      }
    }
    ScheduleFiring f;
    f.late_by = static_cast<uint64_t>(std::max<int64_t>(now - slot, 0));
    f.late = f.late_by >= kLateFrom;
    f.id = e.id;
    f.due = slot;
    f.passed_by = passed;
    f.reminder = e.remind;
    f.last_run = last_run;
    out.firings.push_back(std::move(f));
  }
  return out;
}

std::optional<std::string> arm_schedule_again(ScheduleList& list, std::string_view id, int64_t now,
                                              const LocalZone& zone) {
  for (ScheduleEntry& e : list.entries) {
    if (e.id != id) continue;
    std::optional<int64_t> next;
    switch (e.when.kind) {
      case Kind::At:
        if (e.when.at <= now) return e.id + "'s time has passed";
        next = e.when.at;
        break;
      case Kind::Every:
      case Kind::Cron:
        next = next_slot_after(e, now, zone);
        break;
      case Kind::Paced:
        next = now;
        break;
    }
    if (e.expires && *e.expires <= now) {
      const int64_t days = e.when.kind == Kind::Paced ? 1 : std::max<uint32_t>(list.limits.lifetime_days, 1);
      e.expires = now + days * kDay;
    }
    e.next = next;
    e.state = State::Armed;
    e.why.clear();
    e.fails = 0;
    e.silent = 0;
    ++list.revision;
    return e.id + " armed";
  }
  return std::nullopt;
}

}  // namespace vx::core::schedule
