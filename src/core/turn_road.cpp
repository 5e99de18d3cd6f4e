#include "core/turn_road.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/session/recorder.h"

namespace vx::core {

bool is_cancelled(const std::optional<platform::CancelFlag>& cancel) {
  return cancel && cancel->is_set();
}

bool sleep_until_or_cancel(std::chrono::nanoseconds duration,
                           const std::optional<platform::CancelFlag>& cancel,
                           const platform::Clock& clock) {
  const platform::MonoTime deadline = clock.mono_now() + duration;
  for (;;) {
    if (is_cancelled(cancel)) return false;
    const platform::MonoTime now = clock.mono_now();
    if (now >= deadline) return true;
    clock.sleep_for(
        std::min<std::chrono::nanoseconds>(deadline - now, std::chrono::milliseconds(100)));
  }
}

WordedFailure word_turn_failure(const AgentSession& s, const TurnFailure& failure) {
  WordedFailure w;
  w.error_class = s.cancelled() || s.answer_text_shown ? ProviderErrorClass::Other
                                                       : classify_provider_error(failure);
  w.text = fmt_turn_failure(failure);
  if (is_context_overflow_error(w.text))
    w.text = fmt::format(
        "{}\n/compact will shorten the history: it seems not to fit the model's "
        "window",
        w.text);
  return w;
}

std::optional<std::string> record_turn(session::SessionRecorder& recorder,
                                       const std::vector<ai::Message>& history,
                                       std::optional<std::string> failure_text) {
  auto recorded = session::recorder_append(recorder, history, history.size());
  if (recorded) return failure_text;
  const std::string lost =
      fmt::format("the session was not recorded: {}", recorded.error().message);
  if (!failure_text) return lost;
  return fmt::format("{}\n{}", *failure_text, lost);
}

}  // namespace vx::core
