// The `initialize` exchange with a child of its own, under a 20 s silence deadline.
#include "core/claude_code/init_exchange.h"

#include <fmt/format.h>

#include <thread>

namespace vx::core {

namespace cc = claude_code;

claude_code::ClaudeResult<ClaudeInitReport> claude_init_exchange(
    const cc::ClaudeSettings& settings, std::chrono::nanoseconds silence) {
  auto started = cc::start_claude_child(settings);
  if (!started) return std::unexpected(std::move(started.error()));
  std::unique_ptr<cc::ClaudeChild> child = std::move(*started);
  auto wd = std::make_shared<ai::ChildWatchdog>();
  cc::attach_watchdog(*child, wd);
  cc::ClaudeResult<std::string> answer;
  {
    std::jthread watcher([&] { ai::deadline_watchdog(*wd, silence); });
    auto written = cc::send_initialize(*child, std::nullopt);
    answer = written ? cc::await_control_response(*child, "init", true)
                     : cc::ClaudeResult<std::string>(std::unexpected(written.error()));
    ai::signal_watchdog_done(*wd);
  }
  const bool fired = ai::watchdog_fired(*wd);
  cc::drop_claude_child(child);
  if (fired) {
    std::string said = ai::said_nothing_text(silence);
    return std::unexpected(cc::claude_error(
        cc::ClaudeFailure::Program,
        fmt::format("claude said nothing to `initialize`{}", said.substr(said.find(" for ")))));
  }
  if (!answer) return std::unexpected(cc::add_sign_in_hint(settings, std::move(answer.error())));
  ClaudeInitReport report;
  report.answer = cc::read_init_account(*answer);
  auto raw = cc::claude_member_raw(*answer, "models");
  if (raw && *raw) {
    report.models = parse_claude_model_list(**raw);
    if (report.models) {
      report.model_count = report.models->size();
    } else {
      json::JsonCursor c(**raw);
      if (json::json_begin_array(c)) {
        while (true) {
          auto more = json::json_next_element(c);
          if (!more || !*more || !json::json_skip_value(c)) break;
          ++report.model_count;
        }
      }
    }
  }
  return report;
}

}  // namespace vx::core
