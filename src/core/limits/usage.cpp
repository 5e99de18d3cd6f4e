// When each account's plan usage is due again.
#include "core/limits/usage.h"

#include <algorithm>
#include <limits>

#include "platform/text/strings.h"
#include "platform/text/text.h"

namespace vx::core {

namespace {

using platform::MonoTime;

// `t` plus `seconds`, none when it would pass the clock's range.
std::optional<MonoTime> add_seconds(MonoTime t, uint64_t seconds) {
  using std::chrono::nanoseconds;
  const int64_t room = (MonoTime::max() - t).count();
  if (seconds > static_cast<uint64_t>(room / 1'000'000'000)) return std::nullopt;
  return t + nanoseconds(static_cast<int64_t>(seconds) * 1'000'000'000);
}

uint64_t times(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() / b ? std::numeric_limits<uint64_t>::max()
                                                      : a * b;
}

// "USED,RESET,LABEL": a used share that does not parse, or no label piece, drops the window.
std::optional<LimitWindow> usage_window(std::string_view value) {
  const std::size_t first = value.find(',');
  if (first == std::string_view::npos) return std::nullopt;
  const std::size_t second = value.find(',', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const std::optional<uint64_t> used =
      platform::parse_plus_decimal(value.substr(0, first), std::numeric_limits<uint32_t>::max());
  if (!used) return std::nullopt;
  LimitWindow w;
  w.used = static_cast<uint16_t>(std::min<uint64_t>(*used, 1000));
  const std::optional<uint64_t> reset = platform::parse_plus_decimal(
      value.substr(first + 1, second - first - 1), std::numeric_limits<uint64_t>::max());
  if (reset && *reset != 0) w.reset = *reset;
  w.label = platform::terminal_safe_text(value.substr(second + 1)).str();
  return w;
}

UsageFields parse_usage_fields(std::string_view line) {
  UsageFields out;
  while (!line.empty()) {
    const std::size_t tab = line.find('\t');
    const std::string_view field = line.substr(0, tab);
    line.remove_prefix(tab == std::string_view::npos ? line.size() : tab + 1);
    const std::size_t eq = field.find('=');
    if (eq != 1) continue;  // no "=", or a key longer than one byte
    const std::string_view value = field.substr(2);
    switch (field[0]) {
      case 'm': out.money = platform::terminal_safe_text(value).str(); break;
      case 's':
        out.spent = platform::terminal_safe_text(value).str();
        break;
      case 'r':
        if (auto n = platform::parse_plus_decimal(value, std::numeric_limits<uint32_t>::max()))
          out.resets = static_cast<uint32_t>(*n);
        break;
      case 'w':
        if (auto w = usage_window(value)) out.windows.push_back(std::move(*w));
        break;
      default: break;
    }
  }
  return out;
}

}  // namespace

UsageAnswer split_usage_answer(std::string_view text) {
  const std::size_t mark = text.find(kUsageLineMark);
  if (mark == std::string_view::npos) return {text, std::nullopt};
  std::string_view line = text.substr(mark + kUsageLineMark.size());
  line = line.substr(0, line.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  return {text.substr(0, mark), parse_usage_fields(line)};
}

void take_usage_reading(PlanUsageState& state, LimitTable& table, std::string_view account,
                        const UsageFields& fields, MonoTime now, uint64_t wall_now) {
  table.set_account_windows(account, fields.windows, wall_now);
  table.set_account_plan(account, fields.resets, fields.money, fields.spent);
  PlanUsageEntry& e = plan_usage_entry(state, account);
  e.in_flight = false;
  e.stopped = false;
  e.failures = 0;
  e.requested.reset();
  e.last_attempt = now;
  // A balance without a window changes slowly: asked less often.
  e.slow = fields.windows.empty() && !fields.money.empty();
  for (PlanUsageReading& r : state.readings)
    if (r.account == account) {
      r.fetched_at = wall_now;
      return;
    }
  state.readings.push_back({std::string(account), wall_now});
}

PlanUsageEntry& plan_usage_entry(PlanUsageState& state, std::string_view account) {
  for (PlanUsageEntry& e : state.entries)
    if (e.account == account) return e;
  PlanUsageEntry& e = state.entries.emplace_back();
  e.account = std::string(account);
  return e;
}

std::optional<MonoTime> plan_usage_poll(const PlanUsageEntry& e, MonoTime now,
                                        uint64_t base_seconds, const PlanUsageHorizon& horizon) {
  if (e.in_flight || e.stopped) return std::nullopt;
  uint64_t delay = times(base_seconds, (e.watch & 1) ? 1 : (e.watch & 0x0E) ? 2 : 5);
  if (e.slow) delay = std::max<uint64_t>(delay, 300);
  if (e.failures > 0)
    delay = std::min(std::max<uint64_t>(delay, 1800),
                     times(delay, uint64_t{1} << std::min<uint8_t>(e.failures, 5)));

  std::optional<MonoTime> periodic;
  if (e.watch != 0 && horizon.kind != PlanUsageHorizon::Kind::Off) {
    periodic = e.last_attempt ? add_seconds(*e.last_attempt, delay) : std::optional(now);
    if (periodic && horizon.kind == PlanUsageHorizon::Kind::Instant && *periodic > horizon.until)
      periodic.reset();
  }
  std::optional<MonoTime> asked;
  if (e.requested) {
    asked = e.last_attempt ? add_seconds(*e.last_attempt, e.failures == 0 ? 30 : delay)
                           : std::optional(now);
    if (asked) asked = std::max(*asked, *e.requested);
  }
  if (periodic && asked) return std::min(*periodic, *asked);
  return periodic ? periodic : asked;
}

void set_plan_usage_text(PlanUsageState& state, std::string_view account, std::string_view text,
                         uint64_t stamp) {
  std::string_view line = text.substr(0, text.find('\n'));
  if (line.size() != text.size() && !line.empty() && line.back() == '\r') line.remove_suffix(1);
  std::string safe;
  if (platform::is_terminal_safe(line))
    safe.assign(line);
  else
    platform::push_terminal_safe(line, safe);
  for (PlanUsageText& t : state.texts)
    if (t.account == account) {
      t.line = std::move(safe);
      t.stamp = stamp;
      return;
    }
  state.texts.push_back({std::string(account), std::move(safe), stamp});
}

void schedule_plan_usage(PlanUsageState& state, std::string_view current, MonoTime now,
                         uint64_t base_seconds, bool wanted, std::optional<uint64_t> wall_now) {
  for (PlanUsageEntry& e : state.entries) {
    if (e.account == current || !(e.watch & 1)) continue;
    e.watch &= static_cast<uint8_t>(~1u);
    if (e.requested && *e.requested > now) e.requested.reset();
  }
  if (current.empty()) return;
  PlanUsageEntry& entry = plan_usage_entry(state, current);
  entry.watch |= 1;
  if (!wanted || base_seconds == 0) return;
  if (!wall_now) return;
  const uint64_t fresh = std::max<uint64_t>(base_seconds, 60);
  for (const PlanUsageReading& r : state.readings)
    if (r.account == current && *wall_now >= r.fetched_at && *wall_now - r.fetched_at < fresh)
      return;
  entry.requested = add_seconds(now, 2);
}

}  // namespace vx::core
