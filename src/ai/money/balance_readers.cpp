// Readers of the providers' balance and usage answers, walked with the JSON pull reader.
#include "ai/money/balance_readers.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "json/json.h"
#include "platform/text/strings.h"
#include "platform/text/utf8.h"

namespace vx::ai {

namespace {

using json::JsonCursor;
using json::JsonStr;
using platform::is_blank;

// Calls f(key, cursor) for each member of the top-level object; f consumes the value and
// returns false to stop. A JSON error ends the walk.
template <class F>
void walk(std::string_view text, F f) {
  size_t i = 0;
  while (i < text.size() && is_blank(text[i])) ++i;
  if (i >= text.size() || text[i] != '{') return;
  JsonCursor c(text);
  c.pos = i;
  if (!json::json_begin_object(c)) return;
  for (;;) {
    auto key = json::json_next_key(c);
    if (!key || !*key) return;
    if (!f(**key, c)) return;
  }
}

// Elements of an array value; f(cursor) consumes each. False when the value is no array.
template <class F>
bool each_element(JsonCursor& c, F f) {
  size_t save = c.pos;
  if (!json::json_begin_array(c)) {
    c.pos = save;
    return false;
  }
  for (;;) {
    auto more = json::json_next_element(c);
    if (!more || !*more) return true;
    if (!f(c)) return true;
  }
}

std::optional<std::string_view> raw(JsonCursor& c) {
  auto r = json::json_raw_value(c);
  if (!r) return std::nullopt;
  return *r;
}

std::optional<std::string> value_text(JsonCursor& c) {
  auto r = raw(c);
  if (!r) return std::nullopt;
  auto t = unquote_json_text(*r);
  if (!t) return std::nullopt;
  return std::string(*t);
}

bool is_object_text(std::optional<std::string_view> r) {
  return r && !r->empty() && r->front() == '{';
}

std::optional<int64_t> count(const std::optional<std::string>& t) {
  return t ? parse_money_amount(*t, 0) : std::nullopt;
}
std::optional<uint32_t> clamp_share(const std::optional<std::string>& t, int32_t scale) {
  if (!t) return std::nullopt;
  auto v = parse_money_amount(*t, scale);
  if (!v) return std::nullopt;
  return static_cast<uint32_t>(std::clamp<int64_t>(*v, 0, 1000));
}
std::optional<uint64_t> rfc3339(const std::optional<std::string>& t) {
  if (!t) return std::nullopt;
  auto v = parse_utc_date_time(*t);
  if (!v) return std::nullopt;
  return static_cast<uint64_t>(*v);
}
std::optional<MoneyAmount> money(std::optional<std::string_view> t, int32_t scale,
                                 Currency cur = Currency::Usd) {
  if (!t) return std::nullopt;
  auto v = parse_money_amount(*t, scale);
  if (!v) return std::nullopt;
  return MoneyAmount{*v, cur};
}

UsageLine counts_line(std::string label, uint64_t used, uint64_t limit,
                      std::optional<uint64_t> resets) {
  UsageLine l;
  l.kind = UsageLine::Kind::Counts;
  l.used = used;
  l.limit = limit;
  l.resets_at = resets;
  l.label = std::move(label);
  l.permille = static_cast<uint32_t>(std::min(used, limit) * 1000 / limit);
  return l;
}
UsageLine percent_line(std::string label, uint32_t permille, std::optional<uint64_t> resets) {
  UsageLine l;
  l.label = std::move(label);
  l.permille = permille;
  l.resets_at = resets;
  return l;
}

std::string plain_text(JsonStr s) {
  std::string out;
  if (!s.has_escapes)
    out.assign(s.text);
  else if (!json::json_decode_string(s.text, out))
    return {};
  return out;
}

std::string replace_underscores(std::string s) {
  std::replace(s.begin(), s.end(), '_', ' ');
  return s;
}

std::optional<std::string_view> usage_window_label(std::string_view key) {
  if (key == "session" || key == "five_hour") return "5h";
  if (key == "seven_day" || key == "weekly_all") return "7d";
  if (key == "seven_day_opus") return "7d opus";
  if (key == "seven_day_sonnet") return "7d sonnet";
  return std::nullopt;
}

// (percent text, resets_at text) of an object with "utilization"/"percent".
struct PercentFields {
  std::optional<std::string> kind, resets, percent, display;
};

void read_percent_object(std::string_view obj, PercentFields& f) {
  walk(obj, [&](JsonStr k, JsonCursor& c) {
    if (json::json_string_equals(k, "kind")) {
      f.kind = value_text(c);
    } else if (json::json_string_equals(k, "resets_at")) {
      f.resets = value_text(c);
    } else if (json::json_string_equals(k, "percent") ||
               json::json_string_equals(k, "utilization")) {
      f.percent = value_text(c);
    } else if (json::json_string_equals(k, "scope")) {
      auto scope = raw(c);
      if (!scope) return false;
      walk(*scope, [&](JsonStr sk, JsonCursor& sc) {
        if (!json::json_string_equals(sk, "model")) return json::json_skip_value(sc).has_value();
        auto model = raw(sc);
        if (!model) return false;
        walk(*model, [&](JsonStr mk, JsonCursor& mc) {
          if (!json::json_string_equals(mk, "display_name"))
            return json::json_skip_value(mc).has_value();
          auto s = json::json_read_string(mc);
          if (!s) return false;
          std::string name;
          if (json::json_decode_string_strict(s->text, name) && platform::utf8_is_valid(name) &&
              !name.empty())
            f.display = std::move(name);
          return true;
        });
        return true;
      });
      return true;
    } else {
      return json::json_skip_value(c).has_value();
    }
    return true;
  });
}

// A plan count of Kimi: used/limit/reset.
std::optional<UsageLine> kimi_plan_count(std::string_view obj, std::string label) {
  auto f = read_json_fields(obj, {"used", "limit", "resetTime"});
  auto g = read_json_fields(obj, {"reset_time"});
  // One slot for both spellings: the later member wins; read both and prefer what exists.
  std::optional<std::string> reset = f[2] ? f[2] : g[0];
  auto used = count(f[0]);
  auto limit = count(f[1]);
  if (!used || !limit || *used < 0 || *limit <= 0) return std::nullopt;
  return counts_line(std::move(label), static_cast<uint64_t>(*used), static_cast<uint64_t>(*limit),
                     rfc3339(reset));
}

std::optional<std::string> kimi_window_label(std::string_view obj) {
  auto f = read_json_fields(obj, {"duration", "timeUnit", "time_unit"});
  auto duration = count(f[0]);
  std::optional<std::string> unit = f[1] ? f[1] : f[2];
  if (!duration || *duration < 0 || !unit) return std::nullopt;
  std::string_view u = *unit;
  if (u.starts_with("TIME_UNIT_")) u.remove_prefix(10);
  uint64_t scale = u == "SECOND"   ? 1
                   : u == "MINUTE" ? 60
                   : u == "HOUR"   ? 3600
                   : u == "DAY"    ? 86400
                                   : 0;
  if (scale == 0) return std::nullopt;
  const uint64_t d = static_cast<uint64_t>(*duration);
  if (d == 0 || d > UINT64_MAX / scale) return std::nullopt;
  return duration_label(d * scale);
}

std::string coarse_left(uint64_t s) {
  if (s < 60) return "under a minute";
  if (s < 3600) return fmt::format("{}m", s / 60);
  if (s < 86400) return fmt::format("{}h{:02}m", s / 3600, s / 60 % 60);
  return fmt::format("{}d {}h", s / 86400, s / 3600 % 24);
}

std::string money_text(const MoneyAmount& m) {
  std::string out;
  format_money(m, out);
  return out;
}

}  // namespace

std::optional<std::string_view> unquote_json_text(std::string_view r) {
  if (!platform::utf8_is_valid(r)) return std::nullopt;
  r = platform::trim_blanks(r);
  if (r.size() >= 2 && r.front() == '"' && r.back() == '"') r = r.substr(1, r.size() - 2);
  return r;
}

std::vector<std::optional<std::string>> read_json_fields(
    std::string_view json, std::initializer_list<std::string_view> names) {
  std::vector<std::optional<std::string>> out(names.size());
  walk(json, [&](JsonStr k, JsonCursor& c) {
    size_t i = 0;
    for (std::string_view n : names) {
      if (json::json_string_equals(k, n)) {
        auto r = raw(c);
        if (!r) return false;
        auto t = unquote_json_text(*r);
        if (t)
          out[i] = std::string(*t);
        else
          out[i].reset();
        return true;
      }
      ++i;
    }
    return json::json_skip_value(c).has_value();
  });
  return out;
}

std::optional<std::string_view> json_object_member(std::string_view json, std::string_view key) {
  std::optional<std::string_view> found;
  bool failed = false;
  walk(json, [&](JsonStr k, JsonCursor& c) {
    if (json::json_string_equals(k, "success") || json::json_string_equals(k, "Success")) {
      auto r = raw(c);
      if (!r) return false;
      if (*r != "true") failed = true;
      return true;
    }
    auto r = raw(c);
    if (!r) return false;
    if (json::json_string_equals(k, key)) found = *r;
    return true;
  });
  if (failed || !is_object_text(found)) return std::nullopt;
  return found;
}

BalanceReport parse_openrouter_key(std::string_view body) {
  BalanceReport r;
  walk(body, [&](JsonStr k, JsonCursor& c) {
    if (!json::json_string_equals(k, "data")) return json::json_skip_value(c).has_value();
    auto data = raw(c);
    if (!data) return false;
    walk(*data, [&](JsonStr dk, JsonCursor& dc) {
      std::optional<MoneyAmount>* slot = nullptr;
      if (json::json_string_equals(dk, "limit_remaining")) slot = &r.left;
      if (json::json_string_equals(dk, "usage")) slot = &r.spent;
      if (json::json_string_equals(dk, "limit")) slot = &r.ceiling;
      if (slot) {
        auto v = raw(dc);
        if (!v) return false;
        *slot = money(*v, 6);
        return true;
      }
      if (!json::json_string_equals(dk, "free_model_daily_requests"))
        return json::json_skip_value(dc).has_value();
      auto obj = raw(dc);
      if (!obj) return false;
      std::optional<int64_t> limit, used;
      walk(*obj, [&](JsonStr fk, JsonCursor& fc) {
        std::optional<int64_t>* target = json::json_string_equals(fk, "limit")  ? &limit
                                         : json::json_string_equals(fk, "used") ? &used
                                                                                : nullptr;
        if (!target) return json::json_skip_value(fc).has_value();
        size_t save = fc.pos;
        auto n = json::json_read_i64(fc);
        if (!n) {
          fc.pos = save;
          target->reset();
          return json::json_skip_value(fc).has_value();
        }
        *target = *n >= 0 ? std::optional<int64_t>(*n) : std::nullopt;
        return true;
      });
      if (limit && used && *limit != 0)
        r.usage_lines.push_back(counts_line("free models", static_cast<uint64_t>(*used),
                                            static_cast<uint64_t>(*limit), std::nullopt));
      return true;
    });
    return true;
  });
  return r;
}

BalanceReport parse_saffrine_usage(std::string_view body) {
  BalanceReport r;
  auto f = read_json_fields(body, {"available_nanodollars"});
  if (f[0]) r.left = money(*f[0], -3);
  return r;
}

BalanceReport parse_anthropic_usage(std::string_view body) {
  std::vector<UsageLine> limits, windows;
  walk(body, [&](JsonStr k, JsonCursor& c) {
    if (json::json_string_equals(k, "limits")) {
      return each_element(
                 c,
                 [&](JsonCursor& ec) {
                   auto obj = raw(ec);
                   if (!obj) return false;
                   if (!is_object_text(obj)) return true;
                   PercentFields f;
                   read_percent_object(*obj, f);
                   auto permille = clamp_share(f.percent, 1);
                   if (!f.kind || !permille) return true;
                   std::string label;
                   if (*f.kind == "weekly_scoped" && f.display)
                     label = "7d " + *f.display;
                   else if (auto w = usage_window_label(*f.kind))
                     label = std::string(*w);
                   else
                     label = replace_underscores(*f.kind);
                   limits.push_back(percent_line(std::move(label), *permille, rfc3339(f.resets)));
                   return true;
                 }) ||
             json::json_skip_value(c).has_value();
    }
    auto label = usage_window_label(k.text);
    auto obj = raw(c);
    if (!obj) return false;
    if (!label || !is_object_text(obj)) return true;
    PercentFields f;
    read_percent_object(*obj, f);
    if (auto permille = clamp_share(f.percent, 1))
      windows.push_back(percent_line(std::string(*label), *permille, rfc3339(f.resets)));
    return true;
  });
  BalanceReport r;
  r.usage_lines = limits.empty() ? std::move(windows) : std::move(limits);
  return r;
}

std::optional<ClaudeWindow> read_claude_window(std::string_view object) {
  std::optional<double> utilization;
  std::optional<int64_t> resets;
  walk(object, [&](JsonStr k, JsonCursor& c) {
    const size_t save = c.pos;
    if (json::json_string_equals(k, "utilization")) {
      auto v = json::json_read_f64(c);
      utilization = v ? std::optional<double>(*v) : std::nullopt;
      if (v) return true;
    } else if (json::json_string_equals(k, "resetsAt")) {
      auto v = json::json_read_i64(c);
      resets = v && *v >= 0 ? std::optional<int64_t>(*v) : std::nullopt;
      if (v) return true;
    }
    c.pos = save;
    return json::json_skip_value(c).has_value();
  });
  if (!utilization) return std::nullopt;
  return ClaudeWindow{*utilization, resets};
}

BalanceReport parse_claude_rate_limits(std::string_view rate_limits) {
  BalanceReport r;
  walk(rate_limits, [&](JsonStr k, JsonCursor& c) {
    auto obj = raw(c);
    if (!obj) return false;
    if (!is_object_text(obj)) return true;
    auto window = read_claude_window(*obj);
    if (!window) return true;
    const std::string name = plain_text(k);
    auto label = usage_window_label(name);
    const double used = std::clamp(window->utilization, 0.0, 1.0) * 1000.0;
    std::optional<uint64_t> resets;
    if (window->resets_at) resets = static_cast<uint64_t>(*window->resets_at);
    r.usage_lines.push_back(percent_line(label ? std::string(*label) : replace_underscores(name),
                                         static_cast<uint32_t>(std::lround(used)), resets));
    return true;
  });
  return r;
}

BalanceReport parse_kimi_usage(std::string_view body) {
  std::vector<UsageLine> first, second;
  walk(body, [&](JsonStr k, JsonCursor& c) {
    auto value = raw(c);
    if (!value) return false;
    if (json::json_string_equals(k, "usage")) {
      if (is_object_text(value))
        if (auto line = kimi_plan_count(*value, "plan")) first.push_back(std::move(*line));
    } else if (json::json_string_equals(k, "limits")) {
      JsonCursor ac(*value);
      each_element(ac, [&](JsonCursor& ec) {
        auto obj = raw(ec);
        if (!obj) return false;
        if (!is_object_text(obj)) return true;
        std::optional<std::string_view> window, detail;
        walk(*obj, [&](JsonStr ek, JsonCursor& oc) {
          auto v = raw(oc);
          if (!v) return false;
          if (json::json_string_equals(ek, "window")) window = *v;
          if (json::json_string_equals(ek, "detail")) detail = *v;
          return true;
        });
        if (!is_object_text(detail)) return true;
        std::string label = "plan";
        if (is_object_text(window))
          if (auto l = kimi_window_label(*window)) label = *l;
        if (auto line = kimi_plan_count(*detail, std::move(label)))
          first.push_back(std::move(*line));
        return true;
      });
    } else if (json::json_string_equals(k, "usages") && is_object_text(value)) {
      walk(*value, [&](JsonStr uk, JsonCursor& uc) {
        auto v = raw(uc);
        if (!v) return false;
        std::string key = plain_text(uk);
        if (!key.starts_with("limit") || !is_object_text(v)) return true;
        std::string name = key.substr(5);
        name.erase(0, name.find_first_not_of('_'));
        if (name.empty()) return true;
        for (char& ch : name)
          if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + 32);
        std::string label = name == "month_total" || name == "monthtotal" ? "month"
                            : name == "month_code" || name == "monthcode"
                                ? "month code"
                                : replace_underscores(name);
        auto f = read_json_fields(*v, {"used_ratio", "usedRatio", "reset_time"});
        auto g = read_json_fields(*v, {"resetTime"});
        std::optional<std::string> ratio = f[0] ? f[0] : f[1];
        std::optional<std::string> reset = f[2] ? f[2] : g[0];
        if (auto permille = clamp_share(ratio, 3))
          second.push_back(percent_line(std::move(label), *permille, rfc3339(reset)));
        return true;
      });
    }
    return true;
  });
  BalanceReport r;
  r.usage_lines = first.empty() ? std::move(second) : std::move(first);
  return r;
}

BalanceReport parse_cursor_usage(std::string_view body) {
  BalanceReport r;
  std::optional<uint64_t> reset;
  std::optional<std::string> plan;
  walk(body, [&](JsonStr k, JsonCursor& c) {
    if (json::json_string_equals(k, "billingCycleEnd")) {
      auto ms = count(value_text(c));
      reset = ms && *ms >= 0 ? std::optional<uint64_t>(static_cast<uint64_t>(*ms) / 1000)
                             : std::nullopt;
      return true;
    }
    auto v = raw(c);
    if (!v) return false;
    if (json::json_string_equals(k, "planUsage")) plan = std::string(*v);
    return true;
  });
  if (!plan || !is_object_text(std::string_view(*plan))) return r;
  auto f = read_json_fields(*plan, {"limit", "totalSpend", "remaining"});
  auto p = read_json_fields(*plan, {"autoPercentUsed", "apiPercentUsed"});
  if (f[0]) r.ceiling = money(*f[0], 4);
  if (f[1]) r.spent = money(*f[1], 4);
  if (f[2]) r.left = money(*f[2], 4);
  if (auto a = clamp_share(p[0], 1)) r.usage_lines.push_back(percent_line("auto", *a, reset));
  if (auto a = clamp_share(p[1], 1)) r.usage_lines.push_back(percent_line("api", *a, reset));
  return r;
}

BalanceReport parse_openai_usage(std::string_view body) {
  BalanceReport r;
  walk(body, [&](JsonStr k, JsonCursor& c) {
    auto v = raw(c);
    if (!v) return false;
    if (!is_object_text(v)) return true;
    if (json::json_string_equals(k, "rate_limit_reset_credits")) {
      auto f = read_json_fields(*v, {"available_count"});
      auto n = count(f[0]);
      if (n && *n >= 0 && *n <= UINT32_MAX) r.limit_resets = static_cast<uint32_t>(*n);
    } else if (json::json_string_equals(k, "rate_limit")) {
      walk(*v, [&](JsonStr wk, JsonCursor& wc) {
        auto w = raw(wc);
        if (!w) return false;
        std::string key = plain_text(wk);
        if (key.size() <= 7 || !key.ends_with("_window") || !is_object_text(w)) return true;
        auto f = read_json_fields(*w, {"used_percent", "limit_window_seconds", "reset_at"});
        auto permille = clamp_share(f[0], 1);
        if (!permille) return true;
        auto seconds = count(f[1]);
        std::string label = seconds && *seconds > 0
                                ? duration_label(static_cast<uint64_t>(*seconds))
                                : replace_underscores(key.substr(0, key.size() - 7));
        auto at = count(f[2]);
        r.usage_lines.push_back(percent_line(
            std::move(label), *permille,
            at && *at >= 0 ? std::optional<uint64_t>(static_cast<uint64_t>(*at)) : std::nullopt));
        return true;
      });
    }
    return true;
  });
  return r;
}

BalanceReport parse_deepseek_balance(std::string_view body) {
  BalanceReport r;
  struct Entry {
    Currency cur;
    int64_t total;
    int64_t grant;
  };
  std::vector<Entry> entries;
  walk(body, [&](JsonStr k, JsonCursor& c) {
    if (json::json_string_equals(k, "is_available")) {
      auto b = json::json_read_bool(c);
      if (!b) return false;
      r.spendable = *b;
      return true;
    }
    if (!json::json_string_equals(k, "balance_infos")) return json::json_skip_value(c).has_value();
    return each_element(c,
                        [&](JsonCursor& ec) {
                          auto obj = raw(ec);
                          if (!obj) return false;
                          std::string cur, total, granted;
                          bool has_total = false, has_grant = false;
                          walk(*obj, [&](JsonStr ik, JsonCursor& ic) {
                            std::string* t =
                                json::json_string_equals(ik, "currency")          ? &cur
                                : json::json_string_equals(ik, "total_balance")   ? &total
                                : json::json_string_equals(ik, "granted_balance") ? &granted
                                                                                  : nullptr;
                            if (!t) return json::json_skip_value(ic).has_value();
                            size_t save = ic.pos;
                            auto s = json::json_read_string(ic);
                            if (!s) {
                              ic.pos = save;
                              return json::json_skip_value(ic).has_value();
                            }
                            *t = plain_text(*s);
                            if (t == &total) has_total = true;
                            if (t == &granted) has_grant = true;
                            return true;
                          });
                          auto c3 = parse_currency_code(cur);
                          auto t = has_total ? parse_money_amount(total, 6) : std::nullopt;
                          if (c3 && t) {
                            auto g = has_grant ? parse_money_amount(granted, 6) : std::nullopt;
                            entries.push_back({*c3, *t, g.value_or(0)});
                          }
                          return true;
                        }) ||
           json::json_skip_value(c).has_value();
  });
  const Entry* best = nullptr;
  for (const Entry& e : entries)
    if (!best || e.total > best->total) best = &e;
  if (best) {
    r.left = MoneyAmount{best->total, best->cur};
    if (best->grant > 0) r.grant = MoneyAmount{best->grant, best->cur};
  }
  return r;
}

BalanceReport parse_moonshot_balance(std::string_view body) {
  BalanceReport r;
  bool code_ok = false;
  std::optional<std::string> data;
  walk(body, [&](JsonStr k, JsonCursor& c) {
    auto v = raw(c);
    if (!v) return false;
    if (json::json_string_equals(k, "code")) code_ok = *v == "0";
    if (json::json_string_equals(k, "data")) data = std::string(*v);
    return true;
  });
  if (!code_ok || !data) return {};
  auto f = read_json_fields(*data, {"available_balance", "voucher_balance"});
  if (auto left = money(f[0] ? std::optional<std::string_view>(*f[0]) : std::nullopt, 6)) {
    r.left = left;
    r.spendable = left->millionths > 0;
  }
  if (auto v = money(f[1] ? std::optional<std::string_view>(*f[1]) : std::nullopt, 6);
      v && v->millionths > 0)
    r.grant = v;
  return r;
}

std::optional<std::pair<std::string, uint32_t>> parse_limit_reset_answer(std::string_view body) {
  auto f = read_json_fields(body, {"code", "windows_reset"});
  if (!f[0]) return std::nullopt;
  auto n = count(f[1]);
  uint32_t windows = n && *n >= 0 && *n <= UINT32_MAX ? static_cast<uint32_t>(*n) : 0;
  return std::pair{*f[0], windows};
}

std::optional<Currency> parse_currency_code(std::string_view code) {
  if (code.size() != 3) return std::nullopt;
  std::string lower;
  for (char ch : code) lower.push_back(ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch + 32) : ch);
  if (lower == "cny") return Currency::Cny;
  if (lower == "usd") return Currency::Usd;
  return std::nullopt;
}

std::string duration_label(uint64_t s) {
  if (s % 86400 == 0) return fmt::format("{}d", s / 86400);
  if (s % 3600 == 0) return fmt::format("{}h", s / 3600);
  if (s % 60 == 0) return fmt::format("{}m", s / 60);
  return fmt::format("{}s", s);
}

std::string format_balance(const BalanceReport& r, uint64_t now) {
  std::vector<std::string> pieces;
  if (r.spendable == false) pieces.emplace_back("cannot be spent from");
  if (r.left && r.ceiling)
    pieces.push_back(fmt::format("{} left of {}", money_text(*r.left), money_text(*r.ceiling)));
  else if (r.left)
    pieces.push_back(fmt::format("{} left", money_text(*r.left)));
  else if (r.ceiling)
    pieces.push_back(fmt::format("ceiling {}", money_text(*r.ceiling)));
  if (r.grant) pieces.push_back(fmt::format("{} of that a grant", money_text(*r.grant)));
  if (!r.month_items.empty()) {
    std::string items;
    for (const MonthItem& m : r.month_items)
      items += fmt::format("{}{} {}", items.empty() ? "" : ", ", m.name, money_text(m.amount));
    pieces.push_back(
        fmt::format("this month{}: {}", r.spent ? " " + money_text(*r.spent) : "", items));
  } else if (r.spent) {
    pieces.push_back(fmt::format("{} spent", money_text(*r.spent)));
  }
  for (const UsageLine& l : r.usage_lines) {
    std::string p = l.kind == UsageLine::Kind::Counts
                        ? fmt::format("{} {}/{}", l.label, l.used, l.limit)
                        : (l.permille >= 1 && l.permille <= 9
                               ? fmt::format("{} <1% used", l.label)
                               : fmt::format("{} {}% used", l.label, l.permille / 10));
    if (l.resets_at && *l.resets_at > now) p += ", resets in " + coarse_left(*l.resets_at - now);
    pieces.push_back(std::move(p));
  }
  if (r.limit_resets && *r.limit_resets >= 1)
    pieces.push_back(*r.limit_resets == 1
                         ? std::string("1 limit reset — /usage reset")
                         : fmt::format("{} limit resets — /usage reset", *r.limit_resets));
  if (pieces.empty()) return "usable; no sum was named";
  std::string out;
  for (const std::string& p : pieces) out += (out.empty() ? "" : " · ") + p;
  return out;
}

}  // namespace vx::ai
