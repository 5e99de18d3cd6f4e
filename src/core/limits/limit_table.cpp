// The usage-limit table and its cooldown file.
#include "core/limits/limit_table.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/text/strings.h"

namespace vx::core {

namespace fs = std::filesystem;

namespace {

// The most the pool cooldown file is read for: one line per account.
constexpr std::size_t kCooldownFileBytes = std::size_t{1} << 20;

std::string_view window_label(uint32_t length) {
  switch (length) {
    case 3600:
      return "1h";
    case 18000:
      return "5h";
    case 86400:
      return "24h";
    case 604800:
      return "7d";
    default:
      return "the plan's window";
  }
}

}  // namespace

LimitReading limit_reading_from(const ai::RateLimitHeaders& h) {
  LimitReading r;
  r.window = h.window_based;
  r.remaining = h.tokens_remaining;
  r.limit = h.tokens_limit;
  r.length = h.window_seconds;
  r.reset_kind = h.reset_kind;
  r.reset_after = h.reset_after_seconds;
  r.reset_at = h.reset_at;
  return r;
}

const LimitEntry* LimitTable::find(std::string_view name) const {
  for (const LimitEntry& e : entries_)
    if (e.account == name) return &e;
  return nullptr;
}

LimitEntry& LimitTable::entry_for(std::string_view name) {
  for (LimitEntry& e : entries_)
    if (e.account == name) return e;
  LimitEntry& e = entries_.emplace_back();
  e.account = std::string(name);
  return e;
}

std::pair<bool, uint64_t> LimitTable::account_limited_until(std::string_view name,
                                                            uint64_t now) const {
  std::lock_guard lock(mu_);
  const LimitEntry* e = find(name);
  if (!e) return {false, 0};
  return {now < e->limited_until, e->limited_until};
}

uint8_t LimitTable::account_limit_mark(std::string_view name) const {
  std::lock_guard lock(mu_);
  const LimitEntry* e = find(name);
  return e ? e->mark : 0;
}

void LimitTable::set_limit_mark(std::string_view name) {
  std::lock_guard lock(mu_);
  entry_for(name).mark = 1;
}

void LimitTable::clear_limit_mark(std::string_view name) {
  std::lock_guard lock(mu_);
  entry_for(name).mark = 0;
}

void LimitTable::hold_account_until(std::string_view name, uint64_t time) {
  std::lock_guard lock(mu_);
  LimitEntry& e = entry_for(name);
  e.hold_until = std::max(e.hold_until, time);
}

std::optional<LimitEntry> LimitTable::entry(std::string_view name) const {
  std::lock_guard lock(mu_);
  const LimitEntry* e = find(name);
  if (!e) return std::nullopt;
  return *e;
}

std::vector<LimitEntry> LimitTable::entries() const {
  std::lock_guard lock(mu_);
  return entries_;
}

std::optional<LimitStatus> LimitTable::account_limit_status(std::string_view name,
                                                            uint64_t now) const {
  std::lock_guard lock(mu_);
  const LimitEntry* e = find(name);
  if (!e) return std::nullopt;
  std::optional<LimitStatus> best;
  if (e->header_state == 0 || (e->header_state == 1 && e->header_reset > now)) {
    best = LimitStatus{};
    if (e->header_state == 1) best->reset = e->header_reset;
    best->label = std::string(window_label(e->header_length));
    best->used = e->header_used;
  }
  const uint64_t age = now > e->windows_at ? now - e->windows_at : 0;
  for (const LimitWindow& w : e->windows) {
    const bool ahead = w.reset && *w.reset > now;
    if (age < 3600 ? (w.reset && !ahead) : !ahead) continue;
    if (!best || w.used > best->used) best = LimitStatus{w.reset, w.label, w.used};
  }
  return best;
}

void LimitTable::record_limit_headers(std::string_view name, const LimitReading& r, uint64_t now) {
  if (!r.window || !r.remaining || !r.limit || *r.limit == 0) return;
  const uint64_t used = 1000 - std::min(*r.remaining, *r.limit) * 1000 / *r.limit;
  std::lock_guard lock(mu_);
  LimitEntry& e = entry_for(name);
  switch (r.reset_kind) {
    case ai::ResetKind::After:
      e.header_state = 1;
      e.header_reset = now + r.reset_after;
      break;
    case ai::ResetKind::At:
      e.header_state = 1;
      e.header_reset = r.reset_at;
      break;
    case ai::ResetKind::Unset:
      e.header_state = 0;
      break;
  }
  e.header_length = r.length;
  e.header_used = static_cast<uint16_t>(used);
  // The answer shows room again: a cooldown set before it is over.
  if (used < 1000 && e.limited_at < now) e.limited_until = 0;
}

void LimitTable::set_account_windows(std::string_view name, std::vector<LimitWindow> windows,
                                     uint64_t recorded_at) {
  bool spent = false;
  for (LimitWindow& w : windows) {
    w.used = std::min<uint16_t>(w.used, 1000);
    spent = spent || w.used == 1000;
  }
  std::lock_guard lock(mu_);
  LimitEntry& e = entry_for(name);
  e.windows = std::move(windows);
  e.windows_at = recorded_at;
  if (!spent && e.limited_at < recorded_at) e.limited_until = 0;
}

void LimitTable::set_account_plan(std::string_view name, std::optional<uint32_t> resets,
                                  std::string_view money, std::string_view spent) {
  std::lock_guard lock(mu_);
  LimitEntry& e = entry_for(name);
  e.resets = resets;
  e.money.assign(money);
  e.spent.assign(spent);
}

void LimitTable::set_account_cooldown(std::string_view name, uint64_t until, uint64_t now) {
  {
    std::lock_guard lock(mu_);
    LimitEntry& e = entry_for(name);
    if (e.limited_until <= now) ++e.hits;
    e.limited_until = std::max(until, now + 1);
    e.limited_at = now;
  }
  std::lock_guard path_lock(path_mu_);
  if (!path_) return;
  std::vector<std::pair<std::string, uint64_t>> lines = parse_pool_cooldowns(*path_);
  std::vector<std::pair<std::string, uint64_t>> running;
  {
    std::lock_guard lock(mu_);
    for (const LimitEntry& e : entries_)
      if (e.limited_until > now) running.emplace_back(e.account, e.limited_until);
  }
  for (const auto& [account, time] : running) {
    auto same =
        std::find_if(lines.begin(), lines.end(), [&](const auto& l) { return l.first == account; });
    if (same != lines.end())
      same->second = std::max(same->second, time);
    else
      lines.emplace_back(account, time);
  }
  std::string text;
  for (const auto& [account, time] : lines)
    if (time > now) text += fmt::format("{}\t{}\n", time, account);
  std::error_code ec;
  fs::create_directories(path_->parent_path(), ec);
  (void)platform::write_atomically(*path_, text, true);
}

void LimitTable::load_pool_cooldowns(const fs::path& data_dir, uint64_t now) {
  fs::path path = data_dir / "pool-cooldowns";
  for (const auto& [account, until] : parse_pool_cooldowns(path))
    if (until > now && !account_limited_until(account, now).first)
      set_account_cooldown(account, until, now);
  std::lock_guard path_lock(path_mu_);
  path_ = std::move(path);
}

LimitTable& limit_table() {
  static LimitTable table;
  return table;
}

std::vector<std::pair<std::string, uint64_t>> parse_pool_cooldowns(const fs::path& path) {
  std::vector<std::pair<std::string, uint64_t>> out;
  auto text = platform::read_file_text(path, kCooldownFileBytes);
  if (!text) return out;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const auto [stamp, account] = platform::cut_at(platform::take_line(rest), '\t');
    if (!account) continue;
    auto until = platform::parse_plus_decimal(stamp);
    if (!until) continue;
    out.emplace_back(std::string(*account), *until);
  }
  return out;
}

std::optional<uint64_t> number_after_key(std::string_view text, std::string_view key) {
  size_t at = text.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = text.substr(at + key.size());
  auto skip_blanks = [&] {
    while (!rest.empty() && platform::is_blank(rest.front())) rest.remove_prefix(1);
  };
  skip_blanks();
  if (rest.empty() || rest.front() != ':') return std::nullopt;
  rest.remove_prefix(1);
  skip_blanks();
  size_t digits = 0;
  while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
  if (digits == 0) return std::nullopt;
  return platform::parse_plus_decimal(rest.substr(0, digits));
}

std::optional<uint64_t> reset_time_from_text(std::string_view text, uint64_t now) {
  // A provider's figure is outside input: a reset further than a week away is
  // taken as unknown rather than as an endless cooldown, and the sum is
  // saturated so a huge delay cannot wrap into the past.
  constexpr uint64_t kWeek = 7 * 24 * 3600;
  const uint64_t latest = now > UINT64_MAX - kWeek ? UINT64_MAX : now + kWeek;
  if (auto at = number_after_key(text, "\"resets_at\"")) {
    if (*at > latest) return std::nullopt;
    return *at;
  }
  if (auto in = number_after_key(text, "\"resets_in_seconds\"")) {
    if (*in > kWeek) return std::nullopt;
    return now > UINT64_MAX - *in ? UINT64_MAX : now + *in;
  }
  return std::nullopt;
}

std::optional<uint64_t> limit_wait_seconds(std::optional<uint64_t> target, std::string_view text,
                                           uint64_t now) {
  std::optional<uint64_t> t = reset_time_from_text(text, now);
  std::optional<uint64_t> when;
  if (target)
    when = t ? std::min(*t, *target) : *target;
  else
    when = t;
  if (!when) return std::nullopt;
  return *when > now ? *when - now : 0;
}

void format_wait_coarse(uint64_t s, std::string& out) {
  if (s < 60) {
    out += "under a minute";
  } else if (s < 3600) {
    out += fmt::format("{}m", s / 60);
  } else if (s < 86400) {
    uint64_t minutes = (s / 60) % 60;
    out +=
        minutes == 0 ? fmt::format("{}h", s / 3600) : fmt::format("{}h{:02}m", s / 3600, minutes);
  } else {
    uint64_t hours = (s / 3600) % 24;
    out += hours == 0 ? fmt::format("{}d", s / 86400) : fmt::format("{}d {}h", s / 86400, hours);
  }
}

std::string wait_coarse(uint64_t seconds) {
  std::string out;
  format_wait_coarse(seconds, out);
  return out;
}

uint64_t now_system_time() {
  int64_t ns = platform::system_clock().wall_ns();
  return ns <= 0 ? 0 : static_cast<uint64_t>(ns / 1'000'000'000);
}

}  // namespace vx::core
