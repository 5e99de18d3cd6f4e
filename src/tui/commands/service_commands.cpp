// The subagent limits, the usage reset and the MCP window.
#include "tui/commands/service_commands.h"

#include <fmt/format.h>

#include <chrono>
#include <string>

#include "core/crew/crew.h"
#include "core/lang/lang.h"
#include "core/limits/limit_table.h"
#include "mcp/hub.h"
#include "platform/text/strings.h"
#include "platform/text/text.h"
#include "platform/text/unicode_space.h"
#include "tui/accounts/save.h"
#include "tui/accounts/window.h"
#include "tui/text/pager.h"
#include "tui/transcript/rows.h"

namespace vx::tui {

namespace {

constexpr auto kResetAskAgain = std::chrono::seconds(30);

void service_commands_info(App& app, std::string_view text) {
  push_notice(app, text, StyleSlot::text);
}

CommandOutcome set_subagent_limit(App& app, bool lanes, std::string_view number) {
  const std::uint64_t most = lanes ? 8 : 120;
  const std::optional<std::uint64_t> n = platform::parse_plus_decimal(number, UINT32_MAX);
  if (!n || *n < 1 || *n > most) {
    service_commands_info(
        app, fmt::format(fmt::runtime(core::translate("`/agents {}` takes a number from 1 to {}")),
                         lanes ? "lanes" : "minutes", most));
    return OutDone{};
  }
  // A settings edit like the /model window's own: the crew takes both limits
  // from the settings, and Ctrl+S writes the value into settings.toml.
  apply_window_setting(app, lanes ? kSettingTaskLanes : kSettingTaskMinutes, *n);
  if (app.agents.crew)
    core::set_crew_limits(*app.agents.crew, app.settings.session.task_lanes,
                          app.settings.session.task_minutes);
  if (lanes) {
    service_commands_info(
        app,
        fmt::format(fmt::runtime(core::translate("{} subagents at once, from the next wave")), *n));
  } else {
    service_commands_info(
        app,
        fmt::format(
            fmt::runtime(core::translate("a subagent may run {} min, the running ones too")), *n));
  }
  return OutDone{};
}

}  // namespace

std::optional<CommandOutcome> agents_limit_command(App& app, std::string_view args) {
  args = platform::trim_unicode_space(args);
  std::size_t end = 0;
  while (end < args.size() && platform::unicode_space_at(args.substr(end)) == 0) ++end;
  const std::string_view word = args.substr(0, end);
  const std::string_view rest = platform::trim_unicode_space(args.substr(end));
  if (word == "lanes") return set_subagent_limit(app, true, rest);
  if (word == "minutes") return set_subagent_limit(app, false, rest);
  return std::nullopt;
}

std::string usage_reset_warning(const App& app, std::string_view shown,
                                const std::optional<core::LimitEntry>& entry) {
  if (!entry)
    return fmt::format(
        fmt::runtime(core::translate(
            "a limit reset turns {}'s windows over at once and is gone for good; /usage shows "
            "how many are left — /usage reset again within 30 s uses one")),
        shown);
  // What the reset would spend itself on: the windows in use, the resets left, and a
  // word when nothing is used up, since the server may then refuse it.
  std::string text =
      "a limit reset turns " + std::string(shown) + "'s windows over at once and is gone for good";
  std::string used;
  bool spent = false;
  for (const core::LimitWindow& w : entry->windows) {
    spent = spent || w.used >= 900;
    if (w.used == 0) continue;
    if (!used.empty()) used += ", ";
    used += w.label + " at " + std::to_string(w.used / 10) + "%";
  }
  if (!used.empty()) text += " — " + used;
  if (entry->resets)
    text += fmt::format("; {} left, {} after it", *entry->resets,
                        *entry->resets == 0 ? 0 : *entry->resets - 1);
  if (!app.turn.usage_limit && !spent)
    text += "; no window is used up — the server may answer that nothing needs one";
  text += " — Enter on ↺ or /usage reset again within 30 s uses one";
  return core::translate_message(text);
}

CommandOutcome usage_reset_command(App& app, platform::MonoTime now) {
  KeyServiceState& ks = app.furniture.key_services;
  const std::string& account = app.session.account;
  if (account.empty()) {
    service_commands_info(app, core::translate("the session has no account to reset"));
    return OutDone{};
  }
  const std::string_view provider = std::string_view(account).substr(0, account.find('/'));
  const bool asked_again = ks.reset_account == account && now <= ks.reset_deadline;
  if (provider == "anthropic" || provider == "claude-code" || asked_again) {
    ks.reset_account.reset();
    ks.reset_asked = account;
    return OutDone{};
  }
  std::string shown;
  platform::push_terminal_safe(account, shown);
  service_commands_info(app, usage_reset_warning(app, shown, core::limit_table().entry(account)));
  ks.reset_account = account;
  ks.reset_deadline = now + kResetAskAgain;
  return OutDone{};
}

CommandOutcome mcp_window(App& app) {
  const StatusFacts& f = app.session.status_facts;
  std::string text;
  if (f.mcp_names.empty()) {
    // The file the servers are read from, wherever the settings directory is.
    const std::string path = app.session.config_dir
                                 ? (*app.session.config_dir / "mcp.toml").string()
                                 : std::string("mcp.toml");
    std::string shown;
    platform::push_terminal_safe(path, shown);
    text = fmt::format(fmt::runtime(core::translate("there are no MCP servers: {} describes them")),
                       shown);
  } else {
    text = core::translate(
        "the MCP servers (started at the model's first approach; /mcp restart NAME restarts one):");
    std::unique_lock<std::mutex> lock;
    if (f.mcp_status) lock = std::unique_lock(f.mcp_status->mu);
    for (std::size_t i = 0; i < f.mcp_names.size(); ++i) {
      text += "\n  ";
      platform::push_terminal_safe(f.mcp_names[i], text);
      if (i < f.mcp_summaries.size() && !f.mcp_summaries[i].empty()) {
        text += " — ";
        platform::push_terminal_safe(f.mcp_summaries[i], text);
      }
      if (f.mcp_status && i < f.mcp_status->texts.size()) {
        text += "\n    ";
        platform::push_terminal_safe(f.mcp_status->texts[i], text);
      }
    }
  }
  open_pager(app.text.pager, kPagerMcp, "MCP servers", text);
  return OutDone{};
}

}  // namespace vx::tui
