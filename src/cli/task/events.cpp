// Every key is found by its own pull scan of the line: no tree is built, and of a key given
// twice the first counts (inside `usage` the later one).
#include "cli/task/events.h"

#include <errno.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "core/event_json.h"
#include "core/permit/checker/checker.h"
#include "core/session/signature.h"
#include "json/json.h"
#include "platform/text/utf8.h"

namespace vx::cli {
namespace {

using json::JsonCursor;

// The raw JSON text of the first member `key` of the object `text` starts with.
std::optional<std::string_view> raw_field(std::string_view text, std::string_view key) {
  JsonCursor c(text);
  if (!json::json_begin_object(c)) return std::nullopt;
  for (;;) {
    auto k = json::json_next_key(c);
    if (!k || !*k) return std::nullopt;
    const bool wanted = (*k)->text == key;
    auto raw = json::json_raw_value(c);
    if (!raw) return std::nullopt;
    if (wanted) return *raw;
  }
}

std::optional<std::string> decode_string(std::string_view raw) {
  if (raw.size() < 2 || raw.front() != '"' || raw.back() != '"') return std::nullopt;
  std::string out;
  if (!json::json_decode_string(raw.substr(1, raw.size() - 2), out)) return std::nullopt;
  return out;
}

std::optional<std::string> string_field(std::string_view text, std::string_view key) {
  auto raw = raw_field(text, key);
  return raw ? decode_string(*raw) : std::nullopt;
}

// Decimal digits with an optional leading "+", within 64 bits.
std::optional<uint64_t> read_number(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char ch : s) {
    if (ch < '0' || ch > '9') return std::nullopt;
    const uint64_t d = static_cast<uint64_t>(ch - '0');
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

std::optional<uint64_t> u64_field(std::string_view text, std::string_view key) {
  auto raw = raw_field(text, key);
  return raw ? read_number(*raw) : std::nullopt;
}

// true/false; none for anything else or when absent.
std::optional<bool> bool_field(std::string_view text, std::string_view key) {
  auto raw = raw_field(text, key);
  if (raw == "true") return true;
  if (raw == "false") return false;
  return std::nullopt;
}

// The `usage` object; none when it is not one or holds a `cost_partial` that is not a flag.
std::optional<ai::Usage> read_usage(std::string_view line) {
  auto raw = raw_field(line, "usage");
  if (!raw) return std::nullopt;
  JsonCursor c(*raw);
  if (!json::json_begin_object(c)) return std::nullopt;
  ai::Usage u;
  for (;;) {
    auto k = json::json_next_key(c);
    if (!k) return std::nullopt;
    if (!*k) break;
    const std::string_view key = (*k)->text;
    auto value = json::json_raw_value(c);
    if (!value) return std::nullopt;
    auto n = read_number(*value);
    if (key == "input")
      u.input = n.value_or(0);
    else if (key == "output")
      u.output = n.value_or(0);
    else if (key == "cache_read")
      u.cache_read = n.value_or(0);
    else if (key == "cache_write")
      u.cache_write = n.value_or(0);
    else if (key == "web_search_requests")
      u.web_search_requests = n.value_or(0);
    else if (key == "cost")
      u.cost = n;
    else if (key == "cost_partial") {
      if (*value != "true" && *value != "false") return std::nullopt;
      u.cost_partial = *value == "true";
    }
  }
  return u;
}

// The budget keys, each a signed integer; of a key given twice the later counts, and of the
// two reset keys the later in the line. A key or value that cannot be read ends the reading.
ai::RateLimitHeaders read_budget(std::string_view line) {
  ai::RateLimitHeaders b;
  JsonCursor c(line);
  if (!json::json_begin_object(c)) return b;
  for (;;) {
    auto k = json::json_next_key(c);
    if (!k || !*k) return b;
    const std::string_view key = (*k)->text;
    const size_t at = c.pos;
    auto n = json::json_read_i64(c);
    if (!n) {
      c.pos = at;
      if (!json::json_skip_value(c)) return b;
      continue;
    }
    if (*n < 0) continue;
    const auto v = static_cast<uint64_t>(*n);
    if (key == "requests_left")
      b.requests_remaining = v;
    else if (key == "requests_limit")
      b.requests_limit = v;
    else if (key == "tokens_left")
      b.tokens_remaining = v;
    else if (key == "tokens_limit")
      b.tokens_limit = v;
    else if (key == "window" && v < (uint64_t{1} << 32)) {
      b.window_based = true;
      b.window_seconds = static_cast<uint32_t>(v);
    } else if (key == "reset_in") {
      b.reset_kind = ai::ResetKind::After;
      b.reset_after_seconds = static_cast<uint32_t>(std::min<uint64_t>(v, UINT32_MAX));
    } else if (key == "reset_at") {
      b.reset_kind = ai::ResetKind::At;
      b.reset_at = v;
    }
  }
}

core::TurnEvent turn_event(core::TurnEventKind kind) {
  core::TurnEvent e;
  e.kind = kind;
  return e;
}

}  // namespace

std::optional<std::pair<uint64_t, core::permit::PermissionAsk>> forward_permission_ask(
    std::string_view line) {
  auto number = u64_field(line, "ask");
  if (!number) return std::nullopt;
  core::permit::PermissionAsk q;
  q.id = string_field(line, "id").value_or("");
  q.tool = string_field(line, "tool").value_or("");
  q.summary = string_field(line, "summary").value_or("");
  q.args = string_field(line, "args").value_or("");
  q.rule = string_field(line, "rule").value_or("");
  q.why = string_field(line, "why").value_or("");
  q.scratch = string_field(line, "scratch").value_or("");
  q.once = raw_field(line, "once") == "true";
  if (auto word = string_field(line, "gloss"); word && word->size() <= 15)
    if (auto d = core::permit::checker_domains(*word))
      q.gloss = fmt::format("{}: {}", d->name, d->short_text);
  return std::make_pair(*number, std::move(q));
}

std::optional<ChildEvent> parse_subagent_event(std::string_view line, size_t depth) {
  if (depth > kMaxChildNesting || !platform::utf8_is_valid(line)) return std::nullopt;
  auto type = string_field(line, "type");
  if (!type) return std::nullopt;
  using K = core::TurnEventKind;
  ChildEvent out;
  const std::string& t = *type;
  if (t == "text" || t == "error") {
    auto s = string_field(line, t == "text" ? "text" : "message");
    if (!s) return std::nullopt;
    out.kind = t == "text" ? ChildEvent::Kind::Text : ChildEvent::Kind::Error;
    out.text = std::move(*s);
    return out;
  }
  core::TurnEvent& e = out.event;
  if (t == "thinking") {
    auto s = string_field(line, "text");
    if (!s) return std::nullopt;
    e = core::TurnEvent::notice(K::Thinking, std::move(*s));
  } else if (t == "tool_start") {
    e = turn_event(K::ToolStart);
    e.id = string_field(line, "id").value_or("");
    e.name = string_field(line, "name").value_or("");
    if (auto args = raw_field(line, "args")) e.text = platform::utf8_lossy(*args);
  } else if (t == "tool_done") {
    e = turn_event(K::ToolDone);
    e.id = string_field(line, "id").value_or("");
    e.name = string_field(line, "name").value_or("");
    e.failed = bool_field(line, "is_error").value_or(false);
    e.cost = u64_field(line, "cost");
    e.cost_partial = bool_field(line, "cost_partial").value_or(false);
    e.text = string_field(line, "reason").value_or("");
  } else if (t == "step_end" || t == "check") {
    auto usage = read_usage(line);
    if (!usage) return std::nullopt;
    e = turn_event(t == "check" ? K::Check : K::StepEnd);
    e.usage = *usage;
    if (t == "step_end") {
      const std::string stop = string_field(line, "stop").value_or("");
      e.stop = core::stop_reason_from_word(stop);
    }
  } else if (t == "budget") {
    e = turn_event(K::Budget);
    e.budget = read_budget(line);
  } else if (t == "permission") {
    e = turn_event(K::Permission);
    e.id = string_field(line, "id").value_or("");
    e.name = string_field(line, "name").value_or("");
    e.text = string_field(line, "summary").value_or("");
    e.failed = string_field(line, "decision") != "allow";
    e.decided_by = string_field(line, "by").value_or("");
    const uint64_t took = u64_field(line, "took_ms").value_or(0);
    e.wait_ms = took < (uint64_t{1} << 32) ? took : 0;
    e.reason = string_field(line, "reason").value_or("");
    e.checker = string_field(line, "checker");
  } else if (t == "todo") {
    // The items as the child wrote them: the one todo list form, read by whoever shows it.
    auto items = raw_field(line, "items");
    if (!items || items->empty() || items->front() != '[') return std::nullopt;
    e = core::TurnEvent::notice(K::Todo, std::string(*items));
  } else if (t == "signature") {
    auto sig = core::session::parse_signature_event(line);
    if (!sig) return std::nullopt;
    e = turn_event(K::Signature);
    e.signature = std::make_shared<const core::session::Signature>(std::move(*sig));
  } else if (t == "question") {
    auto asked = forward_permission_ask(line);
    if (!asked) return std::nullopt;
    out.kind = ChildEvent::Kind::Question;
    out.ask = asked->first;
    out.question = std::move(asked->second);
    return out;
  } else if (t == "nested") {
    auto inner_raw = raw_field(line, "inner");
    if (!inner_raw) return std::nullopt;
    auto inner = parse_subagent_event(*inner_raw, depth + 1);
    if (!inner) return std::nullopt;
    core::TurnEvent inner_event;
    if (inner->kind == ChildEvent::Kind::Text)
      inner_event = core::TurnEvent::notice(K::Text, std::move(inner->text));
    else if (inner->kind == ChildEvent::Kind::Turn)
      inner_event = std::move(inner->event);
    else
      return std::nullopt;
    e = turn_event(K::Nested);
    e.id = string_field(line, "id").value_or("");
    e.inner = std::make_shared<const core::TurnEvent>(std::move(inner_event));
  } else {
    return std::nullopt;
  }
  return out;
}

void read_child_lines(int fd, const std::function<void(std::string_view)>& take) {
  std::string pending;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // Only the new bytes can hold the next line feed.
    size_t from = pending.size();
    pending.append(buf, static_cast<size_t>(n));
    size_t start = 0;
    for (size_t lf; (lf = pending.find('\n', from)) != std::string::npos; from = start = lf + 1)
      take(std::string_view(pending).substr(start, lf - start));
    pending.erase(0, start);
  }
  if (!pending.empty()) take(pending);
  ::close(fd);
}

// The kept text grows by pieces of at most 1 KB; the reads themselves are large, so that
// draining a chatty child costs little more than a `cat` of it.
void read_child_stderr(const std::shared_ptr<ChildStderr>& err, int fd) {
  constexpr size_t kKeep = 4095;
  constexpr size_t kPiece = 1024;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::lock_guard lock(err->mu);
    if (err->text.size() <= kKeep)
      platform::append_utf8_lossy(err->text,
                                  std::string_view(buf, std::min(static_cast<size_t>(n), kPiece)));
  }
  ::close(fd);
}

}  // namespace vx::cli
