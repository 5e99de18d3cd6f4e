// The interactive session's application core: event dispatch and frames.
#include "tui/app.h"

#include <chrono>

namespace vx::tui {

AppAction handle_event(App& app, UiEvent event, platform::MonoTime now) {
  (void)app;
  (void)now;
  if (auto* bytes = std::get_if<InputBytes>(&event); bytes && bytes->bytes.empty()) return ActQuit{};
  return ActNothing{};
}

AppAction handle_event_now(App& app, UiEvent event) {
  return handle_event(app, std::move(event), std::chrono::steady_clock::now());
}

bool app_has_buffered_input(const App& app) {
  return app.input_bytes.consumed < app.input_bytes.bytes.size();
}

AppAction decode_buffered_input(App& app, platform::MonoTime now) {
  (void)app;
  (void)now;
  return ActNothing{};
}

AppAction app_timer_step(App& app, platform::MonoTime now) {
  (void)app;
  (void)now;
  return ActNothingDue{};
}

std::optional<platform::MonoTime> app_next_wakeup(const App& app, platform::MonoTime now) {
  (void)app;
  (void)now;
  return std::nullopt;
}

void poll_window_size(App& app, int fd, platform::MonoTime now) {
  (void)app;
  (void)fd;
  (void)now;
}

std::expected<void, std::string> draw_frame(App& app, int fd, platform::MonoTime now) {
  (void)app;
  (void)fd;
  (void)now;
  return {};
}

std::expected<void, std::string> flush_transcript_to_scrollback(App& app, TerminalGuard& guard,
                                                                 bool leaving) {
  (void)app;
  (void)guard;
  (void)leaving;
  return {};
}

}  // namespace vx::tui
