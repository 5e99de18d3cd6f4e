// Display texts of transport failures and provider refusals.
#include "ai/transport/http_error.h"

#include <fmt/format.h>

#include <iterator>

#include "platform/text/strings.h"
#include "platform/text/text.h"

namespace vx::ai {
namespace {

constexpr std::string_view kKeyHint =
    "key not accepted \u2014 `vexmoor login` or an environment variable with the key";

// Text that came from a peer (bodies, status lines, addresses) may hold escape
// sequences; line breaks stay line breaks, everything else unsafe is shown.
void append_body(std::string_view body, std::string& out) {
  for (;;) {
    size_t lf = body.find('\n');
    std::string_view line = body.substr(0, lf);
    if (!line.empty() && line.back() == '\r' && lf != std::string_view::npos) line.remove_suffix(1);
    platform::push_terminal_safe(line, out);
    if (lf == std::string_view::npos) return;
    out.push_back('\n');
    body.remove_prefix(lf + 1);
  }
}

// The value of "resets_in_seconds" when it is a plain unsigned number.
bool find_resets_in(std::string_view body, uint64_t& seconds) {
  constexpr std::string_view key = "\"resets_in_seconds\"";
  size_t at = body.find(key);
  if (at == std::string_view::npos) return false;
  std::string_view rest = body.substr(at + key.size());
  auto skip_ws = [&] {
    while (!rest.empty() && platform::is_blank(rest.front())) rest.remove_prefix(1);
  };
  skip_ws();
  if (rest.empty() || rest.front() != ':') return false;
  rest.remove_prefix(1);
  skip_ws();
  uint64_t v = 0;
  size_t n = 0;
  while (n < rest.size() && rest[n] >= '0' && rest[n] <= '9') {
    if (__builtin_mul_overflow(v, uint64_t(10), &v) ||
        __builtin_add_overflow(v, uint64_t(rest[n] - '0'), &v))
      return false;
    ++n;
  }
  if (n == 0) return false;
  seconds = v;
  return true;
}

}  // namespace

void duration_words(uint64_t seconds, std::string& out) {
  uint64_t days = seconds / 86400, hours = (seconds / 3600) % 24, minutes = (seconds / 60) % 60;
  auto it = std::back_inserter(out);
  if (seconds >= 86400)
    fmt::format_to(it, "{} d {} h", days, hours);
  else if (hours > 0)
    fmt::format_to(it, "{} h {} min", hours, minutes);
  else if (minutes > 0)
    fmt::format_to(it, "{} min", minutes);
  else
    fmt::format_to(it, "{} s", seconds);
}

void classify_rate_limit_body(std::string_view body, std::string& out) {
  if (body.find("Allocated quota exceeded") != std::string_view::npos) {
    out += "too many tokens a minute: the provider's rate limit \u2014 it passes within a minute";
    return;
  }
  if (body.find("insufficient_quota") != std::string_view::npos) {
    out += "the balance is spent \u2014 top it up with the provider";
    return;
  }
  const bool usage = body.find("usage_limit_reached") != std::string_view::npos;
  out +=
      usage ? "the plan's usage limit is reached" : "too many requests: the provider's rate limit";
  uint64_t seconds = 0;
  if (find_resets_in(body, seconds)) {
    out += " \u2014 it resets in ";
    duration_words(seconds, out);
  } else {
    out += " \u2014 wait and try again";
  }
  if (usage) out += "; a limit reset, if the plan holds one: /usage reset";
}

void format_http_error(const HttpError& e, std::string& out) {
  auto it = std::back_inserter(out);
  switch (e.kind) {
    case HttpErrorKind::BadAddress:
      out += "unreadable address: ";
      append_body(e.text, out);
      return;
    case HttpErrorKind::Network:
      out += "network: ";
      append_body(e.text, out);
      return;
    case HttpErrorKind::Unexpected:
      out += "unexpected answer: ";
      append_body(e.text, out);
      return;
    case HttpErrorKind::Message:
      out += e.text;
      return;
    case HttpErrorKind::Status:
      fmt::format_to(it, "the provider answered {}: ", e.status);
      append_body(e.text, out);
      if (e.status == 401 || e.status == 403) {
        out += '\n';
        out += kKeyHint;
      } else if (e.status == 429) {
        out += '\n';
        classify_rate_limit_body(e.text, out);
      }
      return;
    case HttpErrorKind::StatusWithHint:
      fmt::format_to(it, "the provider answered {}: ", e.status);
      append_body(e.text, out);
      out += "\nkey not accepted \u2014 `";
      append_body(e.hint, out);
      out += '`';
      return;
  }
}

std::string HttpError::display() const {
  std::string s;
  format_http_error(*this, s);
  return s;
}

}  // namespace vx::ai
