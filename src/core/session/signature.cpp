// Spend signatures: writing, tolerant reading and the one-line text.
#include "core/session/signature.h"

#include <fmt/format.h>

#include "ai/traits.h"
#include "core/session/json_steps.h"
#include "core/session/store.h"
#include "platform/text/text.h"

namespace vx::core::session {

using json::JsonCursor;
using json::JsonError;
using json::JsonErrorKind;
using json::JsonResult;

Signature new_signature(std::string_view model) {
  Signature s;
  s.by.push_back(SignatureModel{std::string(model), false, false, ai::EffortLevel::None});
  return s;
}

namespace {

std::string_view of_word(SignatureOfKind k) {
  switch (k) {
    case SignatureOfKind::Fold:
      return "fold";
    case SignatureOfKind::Advisor:
      return "advisor";
    case SignatureOfKind::Task:
      return "task";
    default:
      return "turn";
  }
}

// A count: a negative integer reads 0; any other JSON value is skipped and reads 0.
JsonResult<uint64_t> read_signature_count(JsonCursor& c) {
  JsonCursor probe = c;
  if (auto v = json::json_read_i64(probe)) {
    size_t i = probe.pos;
    // An integer followed by a fraction or exponent is not a count.
    if (i >= c.text.size() || (c.text[i] != '.' && c.text[i] != 'e' && c.text[i] != 'E')) {
      c = probe;
      return *v < 0 ? 0 : static_cast<uint64_t>(*v);
    }
  }
  auto sk = json::json_skip_value(c);
  if (!sk) return std::unexpected(sk.error());
  return uint64_t{0};
}

// A strict usage counter: an integer, negative read as 0.
JsonResult<uint64_t> read_usage_count(JsonCursor& c) {
  auto v = json::json_read_i64(c);
  if (!v) return std::unexpected(v.error());
  return *v < 0 ? 0 : static_cast<uint64_t>(*v);
}

JsonResult<std::vector<SignatureModel>> read_signature_models(JsonCursor& c) {
  std::vector<SignatureModel> out;
  auto b = json::json_begin_array(c);
  if (!b) return std::unexpected(b.error());
  for (;;) {
    auto more = json::json_next_element(c);
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    auto bo = json::json_begin_object(c);
    if (!bo) return std::unexpected(bo.error());
    SignatureModel m;
    for (;;) {
      auto k = json::json_next_key(c);
      if (!k) return std::unexpected(k.error());
      if (!*k) break;
      if (key_is(**k, "model")) {
        auto s = json::read_json_string_token(c);
        if (!s) return std::unexpected(s.error());
        m.model = std::move(*s);
      } else if (key_is(**k, "effort")) {
        auto s = json::read_json_string_token(c);
        if (!s) return std::unexpected(s.error());
        m.effort = ai::parse_effort(*s);
      } else if (key_is(**k, "fallback") || key_is(**k, "limits")) {
        auto v = json::json_read_bool(c);
        if (!v) return std::unexpected(v.error());
        (key_is(**k, "fallback") ? m.fallback : m.limits) = *v;
      } else {
        auto sk = json::json_skip_value(c);
        if (!sk) return std::unexpected(sk.error());
      }
    }
    out.push_back(std::move(m));
  }
  return out;
}

// One key of a signature: true when handled.
JsonResult<bool> read_signature_field(std::string_view key, Signature& s, JsonCursor& c) {
  if (key == "of") {
    auto w = json::read_json_string_token(c);
    if (!w) return std::unexpected(w.error());
    if (*w == "fold") {
      s.of = SignatureOfKind::Fold;
    } else if (*w == "advisor") {
      s.of = SignatureOfKind::Advisor;
    } else if (*w == "task") {
      if (s.of != SignatureOfKind::Task) s.task_id.clear();
      s.of = SignatureOfKind::Task;
    } else {
      s.of = SignatureOfKind::Turn;
    }
  } else if (key == "id") {
    auto w = json::read_json_string_token(c);
    if (!w) return std::unexpected(w.error());
    s.of = SignatureOfKind::Task;
    s.task_id = std::move(*w);
  } else if (key == "by") {
    auto m = read_signature_models(c);
    if (!m) return std::unexpected(m.error());
    s.by = std::move(*m);
  } else if (key == "ms" || key == "input" || key == "output" || key == "thinking" ||
             key == "cost") {
    auto v = read_signature_count(c);
    if (!v) return std::unexpected(v.error());
    if (key == "ms") s.ms = *v;
    if (key == "input") s.input = *v;
    if (key == "output") s.output = *v;
    if (key == "thinking") s.thinking = *v;
    if (key == "cost") s.cost = *v;
  } else if (key == "request") {
    auto u = read_log_usage(c);
    if (!u) return std::unexpected(u.error());
    s.request = *u;
  } else if (key == "cost_partial") {
    auto v = json::json_read_bool(c);
    if (!v) return std::unexpected(v.error());
    s.cost_partial = *v;
  } else if (key == "about") {
    auto w = json::read_json_string_token(c);
    if (!w) return std::unexpected(w.error());
    s.about = std::move(*w);
  } else {
    return false;
  }
  return true;
}

}  // namespace

void write_signature_fields(const Signature& s, json::JsonWriter& w) {
  json::jsonw_key(w, "of");
  json::jsonw_string(w, of_word(s.of));
  if (s.of == SignatureOfKind::Task) {
    json::jsonw_key(w, "id");
    json::jsonw_string(w, s.task_id);
  }
  json::jsonw_key(w, "by");
  json::jsonw_begin_array(w);
  for (const auto& m : s.by) {
    json::jsonw_begin_object(w);
    json::jsonw_key(w, "model");
    json::jsonw_string(w, m.model);
    if (m.fallback) json::jsonw_bool(json::jsonw_key(w, "fallback"), true);
    if (m.limits) json::jsonw_bool(json::jsonw_key(w, "limits"), true);
    if (m.effort != ai::EffortLevel::None)
      json::jsonw_string(json::jsonw_key(w, "effort"), ai::effort_word(m.effort));
    json::jsonw_end_object(w);
  }
  json::jsonw_end_array(w);
  json::jsonw_u64(json::jsonw_key(w, "ms"), s.ms);
  json::jsonw_u64(json::jsonw_key(w, "input"), s.input);
  json::jsonw_u64(json::jsonw_key(w, "output"), s.output);
  if (s.thinking) json::jsonw_u64(json::jsonw_key(w, "thinking"), s.thinking);
  if (s.request) {
    json::jsonw_key(w, "request");
    write_log_usage(*s.request, w);
  }
  if (s.cost) json::jsonw_u64(json::jsonw_key(w, "cost"), *s.cost);
  if (s.cost_partial) json::jsonw_bool(json::jsonw_key(w, "cost_partial"), true);
  if (!s.about.empty()) json::jsonw_string(json::jsonw_key(w, "about"), s.about);
}

void write_log_usage(const PricedUsage& u, json::JsonWriter& w) {
  json::jsonw_begin_object(w);
  json::jsonw_u64(json::jsonw_key(w, "in"), u.input);
  json::jsonw_u64(json::jsonw_key(w, "out"), u.output);
  if (u.cache_read) json::jsonw_u64(json::jsonw_key(w, "cr"), u.cache_read);
  if (u.cache_write) json::jsonw_u64(json::jsonw_key(w, "cw"), u.cache_write);
  if (u.web_searches) json::jsonw_u64(json::jsonw_key(w, "ws"), u.web_searches);
  if (u.cost) json::jsonw_u64(json::jsonw_key(w, "cost"), *u.cost);
  if (u.cost_partial) json::jsonw_bool(json::jsonw_key(w, "cost_partial"), true);
  json::jsonw_end_object(w);
}

JsonResult<PricedUsage> read_log_usage(JsonCursor& c) {
  PricedUsage u;
  auto b = json::json_begin_object(c);
  if (!b) return std::unexpected(b.error());
  for (;;) {
    auto k = json::json_next_key(c);
    if (!k) return std::unexpected(k.error());
    if (!*k) break;
    const auto& key = **k;
    uint64_t* slot = nullptr;
    if (key_is(key, "in")) slot = &u.input;
    if (key_is(key, "out")) slot = &u.output;
    if (key_is(key, "cr")) slot = &u.cache_read;
    if (key_is(key, "cw")) slot = &u.cache_write;
    if (key_is(key, "ws")) slot = &u.web_searches;
    if (slot || key_is(key, "cost")) {
      auto v = read_usage_count(c);
      if (!v) return std::unexpected(v.error());
      if (slot) {
        *slot = *v;
      } else {
        u.cost = *v;
      }
    } else if (key_is(key, "cost_partial")) {
      auto v = json::json_read_bool(c);
      if (!v) return std::unexpected(v.error());
      u.cost_partial = *v;
    } else {
      auto sk = json::json_skip_value(c);
      if (!sk) return std::unexpected(sk.error());
    }
  }
  return u;
}

JsonResult<Signature> read_signature_object(JsonCursor& c) {
  Signature s;
  auto b = json::json_begin_object(c);
  if (!b) return std::unexpected(b.error());
  for (;;) {
    auto k = json::json_next_key(c);
    if (!k) return std::unexpected(k.error());
    if (!*k) break;
    std::string_view key = (*k)->has_escapes ? std::string_view{} : (*k)->text;
    auto handled = read_signature_field(key, s, c);
    if (!handled) return std::unexpected(handled.error());
    if (!*handled) {
      auto sk = json::json_skip_value(c);
      if (!sk) return std::unexpected(sk.error());
    }
  }
  return s;
}

std::optional<Signature> parse_signature_event(std::string_view line) {
  JsonCursor c(line);
  if (peek_byte(c) != '{') return std::nullopt;
  if (!json::json_begin_object(c)) return std::nullopt;
  Signature s;
  bool is_signature = false;
  for (;;) {
    auto k = json::json_next_key(c);
    if (!k) return std::nullopt;
    if (!*k) break;
    std::string_view key = (*k)->has_escapes ? std::string_view{} : (*k)->text;
    if (key == "type") {
      auto t = json::json_read_string(c);
      if (!t) return std::nullopt;
      is_signature = json::json_string_equals(*t, "signature");
      continue;
    }
    auto handled = read_signature_field(key, s, c);
    if (!handled) return std::nullopt;
    if (!*handled && !json::json_skip_value(c)) return std::nullopt;
  }
  if (!is_signature) return std::nullopt;
  return s;
}

void format_token_count(std::string& out, uint64_t n) {
  if (n < 1000) {
    out += std::to_string(n);
    return;
  }
  const uint64_t unit = n < 1'000'000 ? 1000 : 1'000'000;
  const char* suffix = n < 1'000'000 ? "k" : "M";
  const uint64_t q = n / unit;
  out += std::to_string(q);
  if (q < 100) {
    out.push_back('.');
    out += std::to_string((n % unit) * 10 / unit);
  }
  out += suffix;
}

void format_duration_ms(std::string& out, uint64_t ms) {
  if (ms < 60'000) {
    out += fmt::format("{}.{}s", ms / 1000, ms % 1000 / 100);
  } else if (ms < 3'600'000) {
    out += fmt::format("{}m {:02}s", ms / 60'000, ms / 1000 % 60);
  } else {
    out += fmt::format("{}h {:02}m", ms / 3'600'000, ms / 60'000 % 60);
  }
}

void format_signature_models(std::string& out, const std::vector<SignatureModel>& models) {
  bool first = true;
  for (const auto& m : models) {
    if (!first) out += " \u2192 ";
    first = false;
    platform::push_terminal_safe(m.model, out);
    if (m.effort >= ai::EffortLevel::Low && m.effort <= ai::EffortLevel::Max) {
      out += " \u00b7 ";
      out += ai::effort_word(m.effort);
    }
    if (m.fallback) out += " (fallback)";
    if (m.limits) out += " (limits)";
  }
}

void push_dollars(uint64_t amount, std::string& out) {
  // Half a cent rounds up; an amount this close to the top cannot be spent.
  const uint64_t v =
      amount > UINT64_MAX - 5'000'000'000ull ? UINT64_MAX : amount + 5'000'000'000ull;
  if (v < 10'000'000'000ull) {
    out += "<$0.01";
    return;
  }
  out += '$';
  out += fmt::format("{}", v / 1'000'000'000'000ull);
  if (v >= 100'000'000'000'000ull) return;
  const uint64_t cents = v / 10'000'000'000ull % 100;
  out += '.';
  out += static_cast<char>('0' + cents / 10);
  out += static_cast<char>('0' + cents % 10);
}

void format_money_approx(std::string& out, std::optional<uint64_t> cost, bool partial) {
  if (cost && *cost != 0) {
    if (!out.empty()) out += " \u00b7 ";
    out += "~";
    push_dollars(*cost, out);
  }
  if (partial) {
    if (!out.empty()) out += " \u00b7 ";
    out += "web cost unknown";
  }
}

void format_signature_cost(std::string& out, const Signature& s) {
  format_money_approx(out, s.cost, s.cost_partial);
}

std::string format_signature_line(const Signature& s) {
  std::string out;
  format_signature_models(out, s.by);
  if (s.ms >= 1000) {
    if (!out.empty()) out += " \u00b7 ";
    format_duration_ms(out, s.ms);
  }
  if (!out.empty()) out += " \u00b7 ";
  format_token_count(out, s.input + s.output);
  out += " tok";
  if (s.thinking > 0) {
    out += " (thinking ";
    format_token_count(out, s.thinking);
    out += ")";
  }
  format_signature_cost(out, s);
  return out;
}

namespace {
int64_t floor_days(int64_t seconds) {
  return seconds >= 0 ? seconds / 86400 : -((-seconds + 86399) / 86400);
}
}  // namespace

void format_day_month(std::string& out, int64_t seconds, int64_t reference) {
  unsigned m = 0, d = 0, rm = 0, rd = 0;
  int64_t y = 0, ry = 0;
  civil_from_days(floor_days(seconds), y, m, d);
  civil_from_days(floor_days(reference), ry, rm, rd);
  out += fmt::format("{:02}.{:02}", d, m);
  if (y != ry) out += fmt::format(".{:02}", ((y % 100) + 100) % 100);
}

}  // namespace vx::core::session
