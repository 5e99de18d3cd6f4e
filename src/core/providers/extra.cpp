// Provider failure classification and wording.
#include "core/providers/extra.h"

#include <fmt/format.h>

#include <array>

#include "ai/dialects/json_walk.h"
#include "ai/provider_failure.h"
#include "platform/text/strings.h"

namespace vx::core {
namespace {

template <class Words>
bool has_any_of(std::string_view text, const Words& words) {
  for (std::string_view w : words)
    if (text.find(w) != std::string_view::npos) return true;
  return false;
}

bool has_any(std::string_view text, std::initializer_list<std::string_view> words) {
  return has_any_of(text, words);
}

using platform::is_blank;
using platform::trim_blanks;

}  // namespace

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::optional<uint16_t> status_in_error_text(std::string_view text) {
  if (!text.starts_with(kAnsweredPrefix)) return std::nullopt;
  std::string_view rest = text.substr(kAnsweredPrefix.size());
  auto n = platform::parse_plus_decimal(trim_blanks(rest.substr(0, rest.find(':'))), 65535);
  if (!n) return std::nullopt;
  return static_cast<uint16_t>(*n);
}

int billing_error_kind(std::string_view message, std::string_view type) {
  if (is_context_overflow_error(message)) return 0;
  static constexpr std::array<std::string_view, 9> kMoney = {"billing",
                                                             "credit balance",
                                                             "payment",
                                                             "insufficient_quota",
                                                             "insufficient balance",
                                                             "insufficient_balance",
                                                             "insufficient funds",
                                                             "out of credits",
                                                             "balance is spent"};
  if (has_any_of(ascii_lower(message), kMoney) || has_any_of(ascii_lower(type), kMoney)) return 1;
  return 2;
}

bool is_unreachable_failure(std::string_view text) {
  if (!text.starts_with(kNetworkPrefix)) return false;
  std::string lower = ascii_lower(text);
  if (has_any(lower, {"refused", "certificate"})) return false;
  return has_any(lower, {"dns", "lookup", "resolve", "connect", "tls", "handshake", kDroppedStream,
                         "sent nothing"});
}

ProviderErrorClass classify_error_type(std::string_view type, std::string_view message) {
  if (message.starts_with(kNetworkPrefix)) {
    return is_unreachable_failure(message) && message.find("sent nothing") != std::string_view::npos
               ? ProviderErrorClass::Silent
               : ProviderErrorClass::Network;
  }
  if (type == "authentication_error" || type == "permission_error") return ProviderErrorClass::Auth;
  if (message.find("was signed out") != std::string_view::npos) return ProviderErrorClass::Auth;
  if (type == "not_found_error") return ProviderErrorClass::ModelNotFound;
  static constexpr std::array<std::string_view, 10> kTransient = {
      "overloaded_error", "server_is_overloaded", "slow_down",           "api_error",
      "server_error",     "timeout_error",        "service_unavailable", "internal_server_error",
      "rate_limit_error", "rate_limit_exceeded"};
  for (std::string_view t : kTransient)
    if (type == t) return ProviderErrorClass::TransientType;
  return ProviderErrorClass::Other;
}

ProviderErrorClass classify_provider_error(const TurnFailure& failure) {
  using K = TurnFailure::Kind;
  if (failure.kind == K::TurnLimit || failure.kind == K::Forbidden || failure.kind == K::Unsent)
    return ProviderErrorClass::Other;
  std::string_view raw = failure.text;
  std::string message = ascii_lower(raw);
  std::string type = failure.kind == K::Typed ? ascii_lower(failure.type) : std::string();
  if (message.find("the account needs a sign-in") != std::string::npos)
    return ProviderErrorClass::SignInNeeded;
  if (message.find("the plan's usage limit is reached") != std::string::npos)
    return ProviderErrorClass::UsageLimit;
  if (billing_error_kind(message, type) != 2) return ProviderErrorClass::Other;
  auto either = [&](std::initializer_list<std::string_view> words) {
    return has_any(message, words) || has_any(type, words);
  };
  if (either({"usage limit", "usage_limit", "hit your limit", "limit reached", "quota",
              "resource_exhausted", "exhausted your capacity"}))
    return ProviderErrorClass::UsageLimit;
  if (either({"model_not_found", "model not found", "no such model"}))
    return ProviderErrorClass::ModelNotFound;
  if (std::optional<uint16_t> s = status_in_error_text(raw)) {
    if (*s == 408 || *s == 425 || *s == 429) return ProviderErrorClass::TransientStatus;
    if (*s == 401 || *s == 403) return ProviderErrorClass::Auth;
    if (*s == 404) return ProviderErrorClass::ModelNotFound;
    if (*s >= 500 && *s <= 599) return ProviderErrorClass::TransientStatus;
    return ProviderErrorClass::Other;
  }
  // An outside program's failure names no status: its bridge's kind stands in for one.
  if (std::optional<ai::ProviderFailureKind> worded = ai::worded_failure_kind(raw)) {
    if (*worded == ai::ProviderFailureKind::Unavailable) return ProviderErrorClass::TransientStatus;
    if (*worded == ai::ProviderFailureKind::NoResign ||
        *worded == ai::ProviderFailureKind::Unauthorized)
      return ProviderErrorClass::Auth;
  }
  return classify_error_type(type, message);
}

TurnFailure split_provider_error(std::string_view text) {
  static constexpr std::string_view kTyped = "provider error ";
  static constexpr std::string_view kUnreachable = "the provider is unreachable: ";
  if (text.size() >= 15 && text.starts_with(kTyped)) {
    std::string_view rest = text.substr(kTyped.size());
    size_t colon = rest.find(": ");
    if (colon != std::string_view::npos)
      return TurnFailure::typed(std::string(rest.substr(0, colon)),
                                std::string(rest.substr(colon + 2)));
  }
  if (text.starts_with(kUnreachable))
    return TurnFailure::provider(std::string(text.substr(kUnreachable.size())));
  if (text.starts_with(kDroppedMidAnswer))
    return TurnFailure::provider(std::string(kDroppedStream));
  return TurnFailure::provider(std::string(text));
}

void line_error_text(std::string_view message, uint64_t line, std::string& out) {
  if (line != 0)
    out += fmt::format("line {}: {}", line, message);
  else
    out += message;
}

bool is_context_overflow_error(std::string_view text) {
  std::string lower = ascii_lower(text);
  if (has_any(lower, {"rate limit", "rate_limit", "ratelimit", "too many requests", "throttl",
                      "per min", "per minute", "per day", "quota", "answered 429"}))
    return false;
  if (has_any(lower,
              {"context length", "context_length", "context window", "context_window",
               "context size", "prompt is too long", "prompt too long", "input is too long",
               "input too long", "prompt length", "input length", "token count", "token limit",
               "too many tokens", "maximum number of tokens", "reduce the length", "answered 413"}))
    return true;
  std::string_view t = lower;
  while (!t.empty() && is_blank(t.back())) t.remove_suffix(1);
  return t.ends_with("answered 400:");
}

namespace {

// The next byte after blanks, or 0 at the end; the cursor is not moved.
char peek_byte(const json::JsonCursor& c) {
  size_t p = c.pos;
  while (p < c.text.size() && is_blank(c.text[p])) ++p;
  return p < c.text.size() ? c.text[p] : '\0';
}

// REQUIRES: the cursor stands on an object.
json::JsonResult<std::optional<std::string>> search_error_object(json::JsonCursor& c) {
  std::optional<std::string> remembered;
  std::optional<std::string> answer;
  VX_TRY_VOID(ai::walk_object(c, [&](json::JsonStr key) -> json::JsonResult<void> {
    if (answer) return json::json_skip_value(c);
    if (ai::key_is(key, "error")) {
      char first = peek_byte(c);
      if (first == '{') {
        std::optional<std::string> inner = VX_TRY(search_error_object(c));
        if (inner) answer = std::move(inner);
        return {};
      }
      if (first == '"') {
        answer = VX_TRY(json::read_json_string_token(c));
        return {};
      }
      return json::json_skip_value(c);
    }
    if (ai::key_is(key, "message")) {
      if (peek_byte(c) == '"') {
        remembered = VX_TRY(json::read_json_string_token(c));
        return {};
      }
    }
    return json::json_skip_value(c);
  }));
  if (answer) return answer;
  return remembered;
}

}  // namespace

std::optional<std::string> find_error_message(std::string_view json_text) {
  if (!ai::starts_as_object(json_text)) return std::nullopt;
  json::JsonCursor c(json_text);
  auto r = search_error_object(c);
  if (!r) return std::nullopt;
  return *r;
}

std::optional<std::string> format_provider_error(std::string_view text) {
  size_t at = text.find(kAnsweredPrefix);
  if (at == std::string_view::npos) return std::nullopt;
  size_t colon = text.find(": ", at + kAnsweredPrefix.size());
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view head = text.substr(0, colon + 2);
  std::string_view body = text.substr(colon + 2);
  std::string_view json_part;
  std::string_view rest;
  bool parsed = false;
  if (ai::starts_as_object(body)) {
    json::JsonCursor c(body);
    if (json::json_skip_value(c)) {
      json_part = body.substr(0, c.pos);
      rest = body.substr(c.pos);
      parsed = true;
    }
  }
  if (!parsed) {
    size_t lf = body.find('\n');
    json_part = body.substr(0, lf);
    rest = lf == std::string_view::npos ? std::string_view() : body.substr(lf);
  }
  std::optional<std::string> message = find_error_message(json_part);
  if (!message) return std::nullopt;
  std::string_view trimmed = trim_blanks(*message);
  if (trimmed.empty()) return std::nullopt;
  std::string out(head);
  out += trimmed;
  out += rest;
  return out;
}

std::string readable_provider_error(std::string_view text) {
  std::optional<std::string> shorter = format_provider_error(text);
  return shorter ? std::move(*shorter) : std::string(text);
}

std::string fmt_turn_failure(const TurnFailure& f) {
  switch (f.kind) {
    case TurnFailure::Kind::Provider:
      if (f.own_words && !is_unreachable_failure(f.text)) return f.text;
      // An outside program's worded failure (a sign-in, a refusal, a busy service) names no
      // network trouble: it is said as it stands.
      if (f.text.starts_with(kAnsweredPrefix) || f.text.starts_with(kNotAnEventStream) ||
          f.text.starts_with(kUnreadableEventLine) || f.text.starts_with(ai::kReplayRunOutHead) ||
          is_context_overflow_error(f.text) || ai::worded_failure_kind(f.text))
        return f.text;
      if (f.text == kDroppedStream || f.text == kDroppedInTransport)
        return std::string(kDroppedMidAnswer);
      return "the provider is unreachable: " + f.text;
    case TurnFailure::Kind::Typed:
      return fmt::format("provider error {}: {}", f.type, f.text);
    case TurnFailure::Kind::TurnLimit:
      return fmt::format(
          "the limit on turns is spent ({}); raise it with the `steps` key in settings.toml (0 — "
          "no limit)",
          f.limit);
    case TurnFailure::Kind::Forbidden:
      return "the request was forbidden by an extension: " + f.text;
    case TurnFailure::Kind::Unsent:
      return f.text;
  }
  return f.text;
}

}  // namespace vx::core
