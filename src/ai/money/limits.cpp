// Reading the rate-limit families of Anthropic, the Codex usage windows and
// OpenAI from answer headers, and the wait a refusal asks for.
#include "ai/money/limits.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "ai/money/money.h"
#include "ai/transport/http_message.h"
#include "platform/text/strings.h"

namespace vx::ai {
namespace {

std::optional<uint32_t> parse_u32(std::string_view s) {
  auto v = platform::parse_plus_decimal(s, UINT32_MAX);
  if (!v) return std::nullopt;
  return uint32_t(*v);
}

using platform::parse_decimal;

bool complete(const LimitTriple& t) {
  return t.remaining && t.limit && *t.limit > 0;
}

uint64_t per_mille(const LimitTriple& t) {
  unsigned __int128 v = std::min(*t.remaining, *t.limit);
  return uint64_t(v * 1000 / *t.limit);
}

std::optional<RateLimitHeaders> anthropic_limits(std::span<const HttpHeader> h) {
  LimitTriple req = read_rate_limit_header(h, "anthropic-ratelimit-requests-remaining",
                                           "anthropic-ratelimit-requests-limit",
                                           "anthropic-ratelimit-requests-reset");
  LimitTriple tok = read_rate_limit_header(h, "anthropic-ratelimit-tokens-remaining",
                                           "anthropic-ratelimit-tokens-limit",
                                           "anthropic-ratelimit-tokens-reset");
  if (!tok.remaining && !tok.limit) {
    LimitTriple in = read_rate_limit_header(h, "anthropic-ratelimit-input-tokens-remaining",
                                            "anthropic-ratelimit-input-tokens-limit",
                                            "anthropic-ratelimit-input-tokens-reset");
    LimitTriple out = read_rate_limit_header(h, "anthropic-ratelimit-output-tokens-remaining",
                                             "anthropic-ratelimit-output-tokens-limit",
                                             "anthropic-ratelimit-output-tokens-reset");
    if (complete(in) && complete(out))
      tok = per_mille(out) < per_mille(in) ? out : in;
    else if (complete(in))
      tok = in;
    else if (complete(out))
      tok = out;
    else if (in.remaining || in.limit)
      tok = in;
    else
      tok = out;
  }
  if (!req.remaining && !req.limit && !tok.remaining && !tok.limit && !req.reset && !tok.reset)
    return std::nullopt;
  RateLimitHeaders r;
  r.requests_remaining = req.remaining;
  r.requests_limit = req.limit;
  r.tokens_remaining = tok.remaining;
  r.tokens_limit = tok.limit;
  if (auto reset = tok.reset ? tok.reset : req.reset) {
    r.reset_kind = ResetKind::At;
    r.reset_at = uint64_t(*reset);
  }
  return r;
}

struct CodexGroup {
  double used = 0;
  std::string_view minutes, reset_at, reset_after;
};

std::optional<CodexGroup> codex_group(std::span<const HttpHeader> h, std::string_view which) {
  auto get = [&](std::string_view suffix) {
    std::string name = "x-codex-" + std::string(which) + "-" + std::string(suffix);
    return find_header(h, name);
  };
  auto used_text = get("used-percent");
  if (!used_text) return std::nullopt;
  double used = 0;
  auto [end, ec] = std::from_chars(used_text->data(), used_text->data() + used_text->size(), used);
  if (ec != std::errc() || end != used_text->data() + used_text->size() || !std::isfinite(used))
    return std::nullopt;
  CodexGroup g;
  g.used = used;
  g.minutes = get("window-minutes").value_or("");
  g.reset_at = get("reset-at").value_or("");
  g.reset_after = get("reset-after-seconds").value_or("");
  return g;
}

std::optional<RateLimitHeaders> codex_limits(std::span<const HttpHeader> h) {
  auto primary = codex_group(h, "primary");
  auto secondary = codex_group(h, "secondary");
  if (!primary && !secondary) return std::nullopt;
  const CodexGroup& g = !secondary                        ? *primary
                        : !primary                        ? *secondary
                        : secondary->used > primary->used ? *secondary
                                                          : *primary;
  RateLimitHeaders r;
  double used = std::clamp(g.used, 0.0, 100.0);
  r.tokens_remaining = uint64_t(std::round((100.0 - used) * 10.0));
  r.tokens_limit = 1000;
  r.window_based = true;
  if (auto m = parse_decimal(g.minutes); m && *m <= UINT32_MAX / 60)
    r.window_seconds = uint32_t(*m * 60);
  if (auto at = parse_decimal(g.reset_at)) {
    r.reset_kind = ResetKind::At;
    r.reset_at = *at;
  } else if (auto after = parse_decimal(g.reset_after)) {
    r.reset_kind = ResetKind::After;
    r.reset_after_seconds = uint32_t(std::min<uint64_t>(*after, UINT32_MAX));
  } else if (!g.reset_after.empty()) {
    // A value beyond 64 bits is still a decimal number: held to the maximum.
    bool digits = true;
    for (char c : g.reset_after) digits = digits && c >= '0' && c <= '9';
    if (digits) {
      r.reset_kind = ResetKind::After;
      r.reset_after_seconds = UINT32_MAX;
    }
  }
  return r;
}

std::optional<RateLimitHeaders> openai_limits(std::span<const HttpHeader> h) {
  auto count = [&](std::string_view name) -> std::optional<uint64_t> {
    auto v = find_header(h, name);
    return v ? platform::parse_plus_decimal(*v) : std::nullopt;
  };
  RateLimitHeaders r;
  r.requests_remaining = count("x-ratelimit-remaining-requests");
  r.requests_limit = count("x-ratelimit-limit-requests");
  r.tokens_remaining = count("x-ratelimit-remaining-tokens");
  r.tokens_limit = count("x-ratelimit-limit-tokens");
  auto reset = find_header(h, "x-ratelimit-reset-tokens");
  if (!reset) reset = find_header(h, "x-ratelimit-reset-requests");
  if (reset) {
    if (auto secs = parse_reset_duration(*reset)) {
      r.reset_kind = ResetKind::After;
      r.reset_after_seconds = *secs;
    }
  }
  if (!r.requests_remaining && !r.requests_limit && !r.tokens_remaining && !r.tokens_limit &&
      r.reset_kind == ResetKind::Unset)
    return std::nullopt;
  return r;
}

std::optional<uint32_t> retry_delay_in_body(std::string_view body) {
  constexpr std::string_view key = "\"retryDelay\"";
  size_t at = body.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view s = body.substr(at + key.size());
  auto blanks = [&] {
    while (!s.empty() && platform::is_blank(s.front())) s.remove_prefix(1);
  };
  blanks();
  if (s.empty() || s.front() != ':') return std::nullopt;
  s.remove_prefix(1);
  blanks();
  if (s.empty() || s.front() != '"') return std::nullopt;
  s.remove_prefix(1);
  size_t close = s.find('"');
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view text = s.substr(0, close);
  if (text.empty() || text.back() != 's') return std::nullopt;
  text.remove_suffix(1);
  size_t dot = text.find('.');
  auto whole = parse_u32(text.substr(0, dot));
  if (!whole) return std::nullopt;
  if (dot == std::string_view::npos) return whole;
  bool round_up = false;
  for (char c : text.substr(dot + 1)) {
    if (c < '0' || c > '9') return std::nullopt;
    round_up = round_up || c != '0';
  }
  if (round_up && *whole < UINT32_MAX) return *whole + 1;
  return whole;
}

}  // namespace

LimitTriple read_rate_limit_header(std::span<const HttpHeader> headers, std::string_view remaining,
                                   std::string_view limit, std::string_view reset) {
  LimitTriple t;
  if (auto v = find_header(headers, remaining)) t.remaining = platform::parse_plus_decimal(*v);
  if (auto v = find_header(headers, limit)) t.limit = platform::parse_plus_decimal(*v);
  if (auto v = find_header(headers, reset)) t.reset = parse_utc_date_time(*v);
  return t;
}

RateLimitHeaders read_rate_limits(std::span<const HttpHeader> headers) {
  if (auto r = anthropic_limits(headers)) return *r;
  if (auto r = codex_limits(headers)) return *r;
  if (auto r = openai_limits(headers)) return *r;
  return {};
}

std::optional<uint32_t> read_retry_after(std::span<const HttpHeader> headers,
                                         std::optional<std::string_view> error_body) {
  if (auto v = find_header(headers, "retry-after"))
    if (auto secs = parse_u32(*v)) return secs;
  if (error_body) return retry_delay_in_body(*error_body);
  return std::nullopt;
}

std::optional<uint32_t> parse_reset_duration(std::string_view text) {
  text = platform::trim_blanks(text);
  if (text.empty()) return std::nullopt;
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  uint64_t total = 0;
  while (!text.empty()) {
    size_t n = 0;
    while (n < text.size() && ((text[n] >= '0' && text[n] <= '9') || text[n] == '.')) ++n;
    std::string_view number = text.substr(0, n);
    text.remove_prefix(n);
    size_t dot = number.find('.');
    std::string_view whole = number.substr(0, dot);
    std::string_view frac =
        dot == std::string_view::npos ? std::string_view() : number.substr(dot + 1);
    if (frac.find('.') != std::string_view::npos || (whole.empty() && frac.empty()))
      return std::nullopt;
    uint64_t mult;  // seconds per unit, 0 for units below a millisecond
    bool millis = false;
    if (text.starts_with("ms")) {
      millis = true;
      mult = 1;
      text.remove_prefix(2);
    } else if (text.starts_with("us") || text.starts_with("ns")) {
      mult = 0;
      text.remove_prefix(2);
    } else if (!text.empty() && (text.front() == 'd' || text.front() == 'h' ||
                                 text.front() == 'm' || text.front() == 's')) {
      mult = text.front() == 'd'   ? 86400
             : text.front() == 'h' ? 3600
             : text.front() == 'm' ? 60
                                   : 1;
      text.remove_prefix(1);
    } else {
      return std::nullopt;
    }
    // whole × mult + fraction × mult, truncated; milliseconds divide by 1000.
    unsigned __int128 w = 0;
    for (char c : whole) {
      w = w * 10 + unsigned(c - '0');
      if (w > kMax) w = (unsigned __int128)kMax + 1;
    }
    unsigned __int128 secs = w * mult;
    unsigned __int128 frac_num = 0, frac_den = 1;
    for (char c : frac.substr(0, 30)) {
      frac_num = frac_num * 10 + unsigned(c - '0');
      frac_den *= 10;
    }
    secs += frac_num * mult / frac_den;
    if (millis) secs = w / 1000;  // a fraction of a millisecond never adds a second
    uint64_t part = secs > kMax ? kMax : uint64_t(secs);
    total = part > kMax - total ? kMax : total + part;
  }
  if (total >= (uint64_t(1) << 32)) return std::nullopt;
  return uint32_t(total);
}

}  // namespace vx::ai
