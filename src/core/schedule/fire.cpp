// A schedule's run history and what follows a run.
#include "core/schedule/fire.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/lang/lang.h"
#include "platform/text/unicode_space.h"

namespace vx::core::schedule {
namespace {

using State = ScheduleEntry::State;
using Kind = session::ScheduleWhen::Kind;

constexpr int64_t kNoWakeRetry = 1200;

std::string say(std::string_view english, auto&&... args) {
  return fmt::format(fmt::runtime(translate(english)), std::forward<decltype(args)>(args)...);
}

void pause(ScheduleEntry& e, std::string reason) {
  e.state = State::Paused;
  e.why = std::move(reason);
}

std::string money(uint64_t cents) { return fmt::format("${}.{:02}", cents / 100, cents % 100); }

std::string_view strip_emphasis(std::string_view s) {
  auto emphasis = [](char c) { return c == '*' || c == '_' || c == '`'; };
  s = platform::trim_unicode_space(s);
  while (!s.empty() && emphasis(s.front())) s.remove_prefix(1);
  while (!s.empty() && emphasis(s.back())) s.remove_suffix(1);
  return platform::trim_unicode_space(s);
}

// Before and after the first en or em dash, else the first " - ".
std::pair<std::string_view, std::optional<std::string_view>> split_note(std::string_view s) {
  size_t at = std::string_view::npos, len = 0;
  for (std::string_view dash : {"\u2013", "\u2014"}) {
    const size_t p = s.find(dash);
    if (p < at) at = p, len = dash.size();
  }
  if (at == std::string_view::npos) {
    at = s.find(" - ");
    len = 3;
  }
  if (at == std::string_view::npos) return {s, std::nullopt};
  return {platform::trim_unicode_space(s.substr(0, at)),
          platform::trim_unicode_space(s.substr(at + len))};
}

bool same_word(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return (x >= 'A' && x <= 'Z' ? x + 32 : x) == y;
         });
}

// A failed run is tried again later: the base interval grows by the failures
// in a row, up to its cap, or waits for a provider's limit to reset.
std::optional<std::string> back_off(ScheduleEntry& e, const RunOutcome& outcome, int64_t now) {
  int64_t base = 1200, earliest = now;
  if (e.when.kind == Kind::Every) {
    base = static_cast<int64_t>(std::max<uint64_t>(e.when.every, 1));
    earliest = e.next.value_or(now);
  } else if (e.next) {
    base = *e.next - now >= 61 ? *e.next - now : 60;
    earliest = *e.next;
  }
  if (outcome.limit_resets_at) {
    if (*outcome.limit_resets_at - now <= 2 * base) {
      e.next = std::max(earliest, *outcome.limit_resets_at);
      return std::nullopt;
    }
    pause(e, "the provider's limit resets later than two runs away");
    return say("{} paused: the provider's limit resets later than two runs away", e.id);
  }
  const int64_t cap = std::max(base, std::min<int64_t>(4 * base, 3600));
  const int64_t grown = e.fails >= 62 ? cap : std::min<int64_t>(cap, base << e.fails);
  e.next = std::max(earliest, now + std::min(grown, cap));
  return std::nullopt;
}

}  // namespace

WakeLine read_wake_line(std::string_view answer, int64_t now, const LocalZone& zone) {
  std::string_view last;
  while (!answer.empty()) {
    const size_t lf = answer.rfind('\n');
    std::string_view line = lf == std::string_view::npos ? answer : answer.substr(lf + 1);
    answer = lf == std::string_view::npos ? std::string_view() : answer.substr(0, lf);
    if (!platform::trim_unicode_space(line).empty()) {
      last = line;
      break;
    }
  }
  last = strip_emphasis(last);
  if (last.size() <= 4 || !(last.starts_with("WAKE:") || last.starts_with("Wake:"))) return {};
  auto [time, note] = split_note(platform::trim_unicode_space(last.substr(5)));
  if (time.starts_with("in ")) time = platform::trim_unicode_space(time.substr(3));
  WakeLine out;
  if (note) out.note = std::string(*note);
  if (same_word(time, "done") || same_word(time, "stop")) {
    out.kind = WakeLine::Kind::Stop;
    return out;
  }
  const std::string relative = "in " + std::string(time);
  auto parsed = parse_when(relative, now, zone, false);
  const auto* at = parsed ? std::get_if<WhenAt>(&parsed->when) : nullptr;
  if (!at || at->at <= now || !platform::trim_unicode_space(parsed->rest).empty()) return {};
  out.kind = WakeLine::Kind::After;
  out.seconds = static_cast<uint64_t>(at->at - now);
  return out;
}

void record_schedule_run(ScheduleEntry& entry, int64_t slot, int64_t fired, uint8_t mark,
                         std::string line) {
  while (entry.history.size() >= kHistoryRows) entry.history.erase(entry.history.begin());
  entry.history.push_back({slot, fired, mark, std::move(line), 0, 0});
}

void mark_run_skipped(ScheduleList& list, std::string_view id, int64_t slot, int64_t fired,
                      std::string_view line) {
  for (ScheduleEntry& e : list.entries) {
    if (e.id != id) continue;
    auto row = std::find_if(e.history.rbegin(), e.history.rend(), [&](const session::ScheduleRun& r) {
      return r.slot == slot && r.mark == kMarkRunning;
    });
    if (row != e.history.rend()) {
      row->mark = kMarkSkipped;
      row->line = std::string(line);
    } else {
      record_schedule_run(e, slot, fired, kMarkSkipped, std::string(line));
    }
    ++list.revision;
    return;
  }
}

uint64_t shortest_loop_wait(const ScheduleLimits& limits) {
  return std::min<uint64_t>(std::max<uint32_t>(limits.min_interval, 1), kLongestLoopWait);
}

std::optional<std::string> schedule_fire(ScheduleEntry& e, const RunOutcome& outcome, uint8_t mark,
                                         uint64_t ceiling_cents, uint64_t shortest_wait,
                                         int64_t now, const LocalZone& zone) {
  const bool paced = e.when.kind == Kind::Paced;
  if (e.state != State::Armed && !paced) {
    // A one-time schedule (or a repeating one's last run) is over once the tick
    // fired it; a run stopped by the harness still says why it ended.
    if (!outcome.pause_text || (e.state != State::Done && e.state != State::Expired))
      return std::nullopt;
    e.why = *outcome.pause_text;
    return say("{} stopped: {}", e.id, translate(*outcome.pause_text));
  }
  if (outcome.pause_text) {
    pause(e, *outcome.pause_text);
    return say("{} paused: {}", e.id, translate(*outcome.pause_text));
  }
  if (outcome.stopped_by_esc) {
    pause(e, "stopped by Esc");
    return say("{} paused: its run was stopped", e.id);
  }
  if (mark == kMarkFailed) {
    if (e.fails < 255) ++e.fails;
    if (e.fails >= 3) {
      const std::string why = clip_line(outcome.error.value_or("the run failed"), 120);
      pause(e, "three runs in a row failed: " + why);
      return say("{} paused: three runs in a row failed: {}", e.id, why);
    }
    return back_off(e, outcome, now);
  }
  e.fails = 0;
  if (ceiling_cents != 0 && outcome.cents > ceiling_cents) {
    const std::string reason =
        fmt::format("a run cost {}, past its {}", money(outcome.cents), money(ceiling_cents));
    pause(e, reason);
    return say("{} paused: a run cost {}, past its {}", e.id, money(outcome.cents),
               money(ceiling_cents));
  }
  if (!paced) {
    // Once-schedules are done by the tick that fired them; recurring ones
    // keep the next time it computed.
    return std::nullopt;
  }
  if (e.expires && *e.expires <= now) {
    e.state = State::Expired;
    e.next.reset();
    return say("{} ended: a paced loop lives a day", e.id);
  }
  const WakeLine wake = read_wake_line(outcome.answer, now, zone);
  switch (wake.kind) {
    case WakeLine::Kind::Stop:
      e.state = State::Done;
      e.next.reset();
      if (wake.note.empty()) {
        e.why = "the model said stop";
        return say("{} done: the model said stop", e.id);
      }
      e.why = "the model said stop — " + wake.note;
      return say("{} done: the model said stop — {}", e.id, wake.note);
    case WakeLine::Kind::After: {
      e.silent = 0;
      const uint64_t low = std::min(shortest_wait, kLongestLoopWait);
      const uint64_t wait = std::clamp(wake.seconds, low, kLongestLoopWait);
      e.next = now + static_cast<int64_t>(wait);
      if (wait == wake.seconds) return std::nullopt;
      return say("{} asked for {}: loops wake between {} and {}, so {}", e.id,
                 format_interval(static_cast<int64_t>(wake.seconds)),
                 format_interval(static_cast<int64_t>(low)), format_interval(kLongestLoopWait),
                 format_interval(static_cast<int64_t>(wait)));
    }
    case WakeLine::Kind::None:
      break;
  }
  if (e.silent == 0) {
    e.silent = 1;
    e.next = now + kNoWakeRetry;
    return say("{}: no WAKE line — one more run in 20m, then it pauses", e.id);
  }
  pause(e, "two runs in a row ended without a WAKE line");
  e.next.reset();
  return say("{} paused: no WAKE line twice", e.id);
}

}  // namespace vx::core::schedule
