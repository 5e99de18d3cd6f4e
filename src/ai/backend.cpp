// Dispatch of the model backend's operations, the time limits of a turn and the
// watchdogs of the outside programs.
#include "ai/backend.h"

#include <fmt/format.h>
#include <signal.h>

#include <cmath>
#include <thread>

#include "ai/transport/silence_bound.h"

namespace vx::ai {

namespace {

using Clock = std::chrono::steady_clock;

template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

std::expected<void, SendFailure> fail_text(SendFailure::Kind kind, std::string text) {
  SendFailure f;
  f.kind = kind;
  f.text = std::move(text);
  return std::unexpected(std::move(f));
}

std::expected<void, SendFailure> from_http(std::expected<void, HttpError> r) {
  if (r) return {};
  SendFailure f;
  f.kind = SendFailure::Kind::Http;
  f.http = std::move(r.error());
  return std::unexpected(std::move(f));
}

std::expected<void, SendFailure> from_bridge(SendFailure::Kind kind,
                                             std::expected<void, std::string> r) {
  if (r) return {};
  return fail_text(kind, std::move(r.error()));
}

// Kills the registered child unless it has already exited. REQUIRES: wd.mu held.
// Sets fired only when a kill was sent, so a child that ended on its own keeps
// its successful outcome.
bool kill_child(ChildWatchdog& wd) {
  if (!wd.child) return false;
  std::shared_ptr<ChildRecord> child = std::move(wd.child);
  std::lock_guard child_lock(child->mu);
  if (child->exited) return false;
  // The child runs in its own process group: end the whole group.
  if (::kill(-child->pid, SIGKILL) != 0) (void)::kill(child->pid, SIGKILL);
  wd.fired = true;
  return true;
}

std::expected<void, SendFailure> from_claude(std::expected<void, ProviderFailure> r) {
  if (r) return {};
  SendFailure f;
  f.kind = SendFailure::Kind::ClaudeCode;
  f.failure = std::move(r.error());
  return std::unexpected(std::move(f));
}

ProviderFailure as_it_stands(std::string text) {
  return ProviderFailure{ProviderFailureKind::AsItStands, std::move(text)};
}

// Runs a Claude Code turn with a scoped watchdog thread beside it.
template <class Watch>
std::expected<void, ProviderFailure> claude_under_watchdog(ClaudeCodeBackend& b,
                                                           std::string_view body, PayloadSink sink,
                                                           Watch watch, bool& fired) {
  auto wd = std::make_shared<ChildWatchdog>();
  b.watchdog = wd;
  std::expected<void, ProviderFailure> outcome;
  {
    std::jthread watcher([&] { watch(*wd); });
    outcome = b.bridge->turn(body, sink, *wd);
    signal_watchdog_done(*wd);
  }
  b.watchdog.reset();
  fired = watchdog_fired(*wd);
  if (fired) b.bridge->reset();
  return outcome;
}

}  // namespace

void signal_watchdog_done(ChildWatchdog& wd) {
  {
    std::lock_guard lock(wd.mu);
    wd.done = true;
  }
  wd.wake.notify_all();
}

bool watchdog_fired(ChildWatchdog& wd) {
  std::lock_guard lock(wd.mu);
  return wd.fired;
}

void register_watchdog_child(ChildWatchdog& wd, std::shared_ptr<ChildRecord> child) {
  std::lock_guard lock(wd.mu);
  wd.child = std::move(child);
  wd.last_output = Clock::now();
}

void note_child_output(ChildWatchdog& wd) {
  std::lock_guard lock(wd.mu);
  wd.last_output = Clock::now();
}

void child_watchdog(ChildWatchdog& wd, platform::CancelFlag cancel, Duration silence_limit,
                    Duration cancel_grace) {
  silence_limit = silence_bound(silence_limit);
  std::unique_lock lock(wd.mu);
  std::optional<Clock::time_point> cancel_seen;
  while (!wd.done) {
    Clock::time_point now = Clock::now();
    // Silence is counted from the child's last line, so a healthy child that
    // streams for a long time is never taken for a silent one.
    // A child that had already ended leaves the watch on: the turn may yet
    // register another.
    if (now - wd.last_output >= silence_limit && wd.child) {
      if (kill_child(wd)) return;
      continue;
    }
    if (cancel.is_set()) {
      if (!cancel_seen) cancel_seen = now;
      if (now - *cancel_seen >= cancel_grace && wd.child) {
        if (kill_child(wd)) return;
        continue;
      }
    } else {
      cancel_seen.reset();
    }
    wd.wake.wait_for(lock, std::chrono::milliseconds(100));
  }
}

void deadline_watchdog(ChildWatchdog& wd, Duration limit) {
  limit = silence_bound(limit);
  std::unique_lock lock(wd.mu);
  while (!wd.done) {
    Duration silent = Clock::now() - wd.last_output;
    if (silent >= limit && wd.child) {
      kill_child(wd);
      return;
    }
    Duration wait = limit - silent;
    if (wait < std::chrono::milliseconds(10)) wait = std::chrono::milliseconds(10);
    wd.wake.wait_for(lock, wait);
  }
}

std::string said_nothing_text(Duration limit, std::string_view program) {
  double seconds = std::chrono::duration<double>(limit).count();
  return fmt::format("{} said nothing for {} s", program,
                     static_cast<uint64_t>(std::floor(seconds + 0.5)));
}

std::expected<void, std::string> convert_send_result(std::expected<void, SendFailure> outcome) {
  if (outcome) return {};
  const SendFailure& f = outcome.error();
  std::string text;
  switch (f.kind) {
    case SendFailure::Kind::Http:
      format_http_error(f.http, text);
      break;
    case SendFailure::Kind::ClaudeCode:
      provider_failure_text(f.failure, text);
      break;
    case SendFailure::Kind::Replay:
    case SendFailure::Kind::Muse:
    case SendFailure::Kind::Agy:
      text = f.text;
      break;
  }
  return std::unexpected(std::move(text));
}

Wire BackendRecord::backend_wire() const {
  return std::visit(Overload{[](const HttpApiBackend& b) { return b.session->wire(); },
                             [](const ReplayBackend& b) { return b.replay->wire(); },
                             [](const auto&) { return Wire::Anthropic; }},
                    v_);
}

std::expected<void, std::string> BackendRecord::send_turn(std::string_view body, Duration limit,
                                                          PayloadSink sink) {
  return send_turn_pieces(body, limit, sink);
}

std::expected<void, std::string> BackendRecord::send_turn_pieces(BodyView pieces, Duration limit,
                                                                 PayloadSink sink) {
  // The outside programs read the body whole: joined only for them.
  std::string joined;
  auto whole = [&] { return pieces.whole(joined); };
  auto outcome = std::visit(
      Overload{[&](HttpApiBackend& b) -> std::expected<void, SendFailure> {
                 HttpClient& client = b.session->client();
                 client.read_timeout = limit;
                 auto r = b.session->turn_with_refresh(pieces, sink);
                 // Cleared whatever the outcome: other sends use the client's default.
                 client.read_timeout.reset();
                 return from_http(std::move(r));
               },
               [&](ReplayBackend& b) {
                 return from_bridge(SendFailure::Kind::Replay, b.replay->replay(pieces, sink));
               },
               [&](ClaudeCodeBackend& b) -> std::expected<void, SendFailure> {
                 bool fired = false;
                 platform::CancelFlag cancel = b.cancel.value_or(platform::CancelFlag{});
                 auto r = claude_under_watchdog(
                     b, whole(), sink,
                     [&](ChildWatchdog& wd) { child_watchdog(wd, cancel, limit, b.cancel_grace); },
                     fired);
                 if (fired && cancel.is_set()) return std::expected<void, SendFailure>{};
                 if (fired && !r) r = std::unexpected(as_it_stands(said_nothing_text(limit)));
                 return from_claude(std::move(r));
               },
               [&](MuseBackend& b) {
                 return from_bridge(SendFailure::Kind::Muse, b.bridge->turn(whole(), limit, sink));
               },
               [&](AgyBackend& b) {
                 return from_bridge(SendFailure::Kind::Agy, b.bridge->turn(whole(), limit, sink));
               }},
      v_);
  return convert_send_result(std::move(outcome));
}

std::expected<void, std::string> BackendRecord::send_request(std::string_view body,
                                                             PayloadSink sink) {
  auto outcome = std::visit(
      Overload{
          [&](HttpApiBackend& b) { return from_http(b.session->turn_with_refresh(body, sink)); },
          [&](ReplayBackend& b) {
            return from_bridge(SendFailure::Kind::Replay, b.replay->replay(body, sink));
          },
          [&](ClaudeCodeBackend& b) -> std::expected<void, SendFailure> {
            platform::CancelFlag cancel = b.cancel.value_or(platform::CancelFlag{});
            bool fired = false;
            auto r = claude_under_watchdog(
                b, body, sink,
                [&](ChildWatchdog& wd) {
                  child_watchdog(wd, cancel, std::chrono::seconds(300), b.cancel_grace);
                },
                fired);
            if (fired) {
              // A cancelled request is no failure; a silent program is, whatever it said.
              if (cancel.is_set()) return {};
              r = std::unexpected(as_it_stands(said_nothing_text(std::chrono::seconds(300))));
            }
            return from_claude(std::move(r));
          },
          [&](MuseBackend& b) {
            return from_bridge(SendFailure::Kind::Muse, b.bridge->turn(body, std::nullopt, sink));
          },
          [&](AgyBackend& b) {
            return from_bridge(SendFailure::Kind::Agy, b.bridge->turn(body, b.turn_limit, sink));
          }},
      v_);
  return convert_send_result(std::move(outcome));
}

void BackendRecord::set_cancel_flag(platform::CancelFlag flag) {
  std::visit(Overload{[&](HttpApiBackend& b) { b.session->client().cancel = flag; },
                      [](ReplayBackend&) {}, [&](ClaudeCodeBackend& b) { b.cancel = flag; },
                      [&](MuseBackend& b) { b.bridge->set_cancel_flag(flag); },
                      [&](AgyBackend& b) { b.bridge->set_cancel_flag(flag); }},
             v_);
}

void BackendRecord::warm_up() {
  if (auto* h = std::get_if<HttpApiBackend>(&v_)) h->session->rewarm();
  if (auto* c = std::get_if<ClaudeCodeBackend>(&v_)) c->bridge->start_ahead();
}

void BackendRecord::set_first_answer_limit(std::optional<Duration> limit) {
  auto* h = std::get_if<HttpApiBackend>(&v_);
  if (!h) return;
  Wire w = h->session->wire();
  // The Connect wires answer slowly by nature: never retried for a late first byte.
  bool connect = w == Wire::CheckerService || w == Wire::Devin || w == Wire::Cursor;
  h->session->client().first_answer_limit = connect ? std::nullopt : limit;
}

std::expected<void, std::string> BackendRecord::ensure_connected() {
  auto* h = std::get_if<HttpApiBackend>(&v_);
  if (!h) return {};
  // The session takes a pending warm-up's connection rather than open its own.
  auto r = h->session->ensure_connection(std::chrono::seconds(10));
  if (r) return {};
  std::string text;
  format_http_error(r.error(), text);
  return std::unexpected(std::move(text));
}

void BackendRecord::enable_context_management() {
  auto* h = std::get_if<HttpApiBackend>(&v_);
  if (!h) return;
  for (HttpHeader& header : h->session->headers()) {
    if (header.name == "anthropic-beta") {
      header.value = "context-management-2025-06-27";
      return;
    }
  }
}

void BackendRecord::set_session_id(std::string_view id) {
  if (auto* h = std::get_if<HttpApiBackend>(&v_)) h->session->set_session_id(id);
}

bool is_outside_program(const ModelBackend& backend) {
  const auto* record = dynamic_cast<const BackendRecord*>(&backend);
  return record && (std::holds_alternative<ClaudeCodeBackend>(record->variant()) ||
                    std::holds_alternative<MuseBackend>(record->variant()) ||
                    std::holds_alternative<AgyBackend>(record->variant()));
}

bool is_official_api_host(const BackendRecord& backend) {
  const auto* h = std::get_if<HttpApiBackend>(&backend.variant());
  if (!h) return true;
  const Url& url = h->session->client().url;
  if (!url.https || url.port != 443) return false;
  switch (h->session->wire()) {
    case Wire::Anthropic:
      return url.host == "api.anthropic.com";
    case Wire::Gemini:
      return url.host == "generativelanguage.googleapis.com";
    case Wire::Responses:
      return url.host == "api.openai.com" || url.host == "api.x.ai";
    default:
      return false;
  }
}

}  // namespace vx::ai
