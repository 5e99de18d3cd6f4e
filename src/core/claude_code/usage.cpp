// One `get_usage` exchange with a child of its own, under a silence deadline.
#include "core/claude_code/usage.h"

#include <thread>

#include "platform/check.h"

#include "core/claude_code/turn.h"

namespace vx::core::claude_code {

ClaudeResult<ai::BalanceReport> query_claude_usage(const ClaudeSettings& settings,
                                                   bool token_sign_in,
                                                   std::chrono::nanoseconds silence) {
  if (auto failure = remembered_sign_in_failure(settings.launch))
    return std::unexpected(std::move(*failure));
  // Worded as the turn words it: with the account's own sign-in command.
  if (label_signed_out(settings.account_label))
    return std::unexpected(word_claude_failure(settings, not_logged_in_failure()));
  auto started = start_claude_child(settings, /*usage_query=*/true);
  if (!started) return std::unexpected(word_claude_failure(settings, std::move(started.error())));
  std::unique_ptr<ClaudeChild> child = std::move(*started);
  auto wd = std::make_shared<ai::ChildWatchdog>();
  attach_watchdog(*child, wd);
  ClaudeResult<std::string> body;
  {
    std::jthread watcher([&] { ai::deadline_watchdog(*wd, silence); });
    std::string id = child->next_request_id();
    json::JsonWriter& w = child->writer;
    jsonw_reset(w);
    w.buf += R"({"type":"control_request","request_id":")" + id +
             R"(","request":{"subtype":"get_usage","skip_behaviors":true}})";
    auto written = write_claude_line(*child);
    body = written ? await_control_response(*child, id, true)
                   : ClaudeResult<std::string>(std::unexpected(written.error()));
    ai::signal_watchdog_done(*wd);
  }
  const bool fired = ai::watchdog_fired(*wd);
  drop_claude_child(child);
  if (fired) return std::unexpected(claude_error(ClaudeFailure::Other, ai::said_nothing_text(silence)));
  if (!body) return std::unexpected(word_claude_failure(settings, std::move(body.error())));
  auto available = VX_TRY(claude_member_raw(*body, "rate_limits_available"));
  auto limits = VX_TRY(claude_member_raw(*body, "rate_limits"));
  if (available == "true" && limits && *limits != "null") {
    ai::BalanceReport report = ai::parse_claude_rate_limits(*limits);
    if (report.empty())
      return std::unexpected(claude_error(ClaudeFailure::Other, "claude named no window it could read"));
    return report;
  }
  auto plan = VX_TRY(claude_member_raw(*body, "subscription_type"));
  if (!plan || *plan == "null")
    return std::unexpected(claude_error(
        ClaudeFailure::Other,
        token_sign_in
            ? "CLAUDE_CODE_OAUTH_TOKEN signs `claude` in without the profile scope (`claude "
              "setup-token`): it cannot see the plan \xE2\x80\x94 unset it to use `/login`'s"
            : "this sign-in has no plan: an API key pays by the token"));
  return std::unexpected(claude_error(ClaudeFailure::Other, "claude.ai gave no windows this time"));
}

}  // namespace vx::core::claude_code
