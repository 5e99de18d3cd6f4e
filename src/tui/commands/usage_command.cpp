// `/usage`: the usage window and the account check it asks for.
#include "tui/commands/usage_command.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>
#include <tuple>
#include <utility>

#include "ai/transport/http_error.h"
#include "core/accounts/choice.h"
#include "core/lang/lang.h"
#include "platform/text/text.h"
#include "platform/text/unicode_space.h"
#include "tui/commands/service_commands.h"
#include "tui/transcript/rows.h"
#include "tui/text/pager.h"
#include "tui/services/jobs.h"
#include "tui/transcript/calls.h"

namespace vx::tui {
namespace {

constexpr std::size_t kLabelWidth = 9;

// A line of the window after the first: its label padded to nine characters,
// and a blank after a label that fills them, so no label runs into its text.
void open_line(std::string& out, std::string_view label) {
  out += "\n  ";
  out += label;
  out.append(label.size() < kLabelWidth ? kLabelWidth - label.size() : 1, ' ');
}

const core::LimitEntry* usage_command_entry_of(const std::vector<core::LimitEntry>& plan,
                                               std::string_view account) {
  for (const core::LimitEntry& e : plan)
    if (e.account == account) return &e;
  return nullptr;
}

// The fullest window's used share in tenths of a percent; none without windows.
std::optional<std::uint16_t> highest_used(const std::vector<core::LimitEntry>& plan,
                                          std::string_view account) {
  const core::LimitEntry* e = usage_command_entry_of(plan, account);
  if (!e || e->windows.empty()) return std::nullopt;
  std::uint16_t most = 0;
  for (const core::LimitWindow& w : e->windows) most = std::max(most, w.used);
  return most;
}

// part × 100 / whole in whole percent, exact for any counts; a whole of 0
// divides by 1.
std::uint64_t percent_of(std::uint64_t part, std::uint64_t whole) {
  const unsigned __int128 wide = static_cast<unsigned __int128>(part) * 100;
  const unsigned __int128 share = wide / std::max<std::uint64_t>(whole, 1);
  return share > UINT64_MAX ? UINT64_MAX : static_cast<std::uint64_t>(share);
}

void session_line(const App& app, std::string& out) {
  open_line(out, "session");
  if (app.session.session_in == 0 && app.session.session_out == 0) {
    out += core::translate("nothing spent yet");
    return;
  }
  std::string in, output;
  push_token_count(app.session.session_in, in);
  push_token_count(app.session.session_out, output);
  out += fmt::format(fmt::runtime(core::translate("input {} · output {}")), in, output);
  if (app.session.session_cache_read != 0 && app.session.session_in != 0) {
    std::string read;
    push_token_count(app.session.session_cache_read, read);
    out += fmt::format(fmt::runtime(core::translate(" · cache read {} ({}%)")), read,
                       percent_of(app.session.session_cache_read, app.session.session_in));
  }
  if (app.session.session_cache_write != 0) {
    std::string written;
    push_token_count(app.session.session_cache_write, written);
    out += fmt::format(fmt::runtime(core::translate(" · cache written {}")), written);
  }
}

// One part of the limits line from a pair of counts: the Claude Code plan
// names the share of its busiest window, the others their counts.
void push_limit_part(bool plan_window, std::string_view word, std::uint64_t left,
                     std::uint64_t limit, std::string& out) {
  const std::uint64_t share = percent_of(std::min(left, limit), limit);
  if (plan_window) {
    out += fmt::format(fmt::runtime(core::translate("the plan's busiest window: {}% left")), share);
  } else {
    out += fmt::format(
        fmt::runtime(core::translate(word == "requests" ? "requests {} of {} left ({}%)"
                                                        : "tokens {} of {} left ({}%)")),
        left, limit, share);
  }
}

void limits_line(const App& app, std::uint64_t now, std::string& out) {
  open_line(out, "limits");
  const StatusFacts& f = app.session.status_facts;
  // Figures the provider sent for another account say nothing of this one.
  const ai::RateLimitHeaders* r =
      f.limits && f.limits_account == app.session.account ? &*f.limits : nullptr;
  const bool any =
      r && (r->requests_remaining || r->requests_limit || r->tokens_remaining || r->tokens_limit ||
            r->reset_kind != ai::ResetKind::Unset || r->window_based);
  if (!any) {
    out += core::translate("the provider has named none in this session");
    return;
  }
  const bool plan_window =
      std::string_view(app.session.account).substr(0, app.session.account.find('/')) == "claude-code";
  bool requests = false;
  if (r->requests_remaining && r->requests_limit) {
    push_limit_part(plan_window, "requests", *r->requests_remaining, *r->requests_limit, out);
    requests = true;
  }
  if (r->tokens_remaining && r->tokens_limit) {
    if (requests) out += " · ";
    push_limit_part(plan_window, "tokens", *r->tokens_remaining, *r->tokens_limit, out);
  } else if (!requests) {
    out += core::translate("the provider named no whole count");
  }
  std::optional<std::uint64_t> in;
  if (r->reset_kind == ai::ResetKind::After) {
    in = r->reset_after_seconds;
  } else if (r->reset_kind == ai::ResetKind::At) {
    if (r->reset_at <= now) {
      out += core::translate(" · the window has started over since");
      return;
    }
    in = r->reset_at - now;
  }
  if (in) {
    std::string words;
    ai::duration_words(*in, words);
    out += fmt::format(fmt::runtime(core::translate(" · resets in {}")), words);
  }
}

// The remembered accounts: shown once each.
bool remember(std::vector<std::string>& shown, std::string_view account) {
  if (std::find(shown.begin(), shown.end(), account) != shown.end()) return false;
  shown.emplace_back(account);
  return true;
}

void pool_line(const App& app, const std::vector<core::LimitEntry>& plan, std::string& out) {
  struct Member {
    std::string account;
    std::uint16_t used = 0;
  };
  std::vector<Member> members;
  for (const std::string& choice : app.settings.session.rotation) {
    const std::string_view account = core::choice_account(choice);
    if (account.empty()) continue;
    const bool listed = std::any_of(members.begin(), members.end(),
                                    [&](const Member& m) { return m.account == account; });
    if (listed) continue;
    if (auto used = highest_used(plan, account)) members.push_back({std::string(account), *used});
  }
  if (members.empty()) return;
  std::stable_sort(members.begin(), members.end(),
                   [](const Member& a, const Member& b) { return a.used < b.used; });
  static constexpr std::array<std::string_view, 3> kSwitchWords{"off", "ask", "auto"};
  const auto mode = static_cast<std::size_t>(
      app.settings.session.limits_switch.value_or(core::LimitsSwitchMode::Auto));
  open_line(out, "pool");
  out += fmt::format(fmt::runtime(core::translate("switch {} at {}% ·")),
                     mode < kSwitchWords.size() ? kSwitchWords[mode] : "auto",
                     app.settings.session.limits_switch_at.value_or(90));
  for (const Member& m : members) {
    out += ' ';
    platform::push_terminal_safe(m.account, out);
    out += fmt::format(" {}%", m.used / 10);
  }
}

}  // namespace

void append_account_usage(const std::vector<core::LimitEntry>& plan, std::string_view account,
                          std::string& out) {
  platform::push_terminal_safe(account, out);
  if (auto used = highest_used(plan, account)) out += fmt::format(" {}%", *used / 10);
}

std::string usage_window_text(const App& app, const std::vector<core::LimitEntry>& plan,
                              std::uint64_t now) {
  std::string out = "usage · ";
  if (app.session.model.empty()) {
    out += core::translate("no model — /accounts");
  } else {
    platform::push_terminal_safe(app.session.model, out);
    if (!app.session.account.empty()) {
      out += '@';
      platform::push_terminal_safe(app.session.account, out);
    }
  }
  session_line(app, out);
  limits_line(app, now, out);
  // The plan's limit resets as its last usage reading named them; without a
  // count, a Claude plan at its usage limit is pointed to the page that uses them.
  const core::LimitEntry* own = usage_command_entry_of(plan, app.session.account);
  if (own && own->resets) {
    open_line(out, "resets");
    const std::uint32_t left = *own->resets;
    if (left == 0)
      out += core::translate("none left on the plan");
    else if (left == 1)
      out += core::translate("1 limit reset — /usage reset uses it (it asks first)");
    else
      out += fmt::format(
          fmt::runtime(core::translate("{} limit resets — /usage reset uses one (it asks first)")),
          left);
  } else if (app.turn.usage_limit && is_claude_provider(app.session.provider)) {
    open_line(out, "resets");
    out += core::translate(kClaudeResetsHint);
  }
  std::vector<std::string> shown{app.session.account};
  const ServiceState& s = app.services.state;
  const std::array<std::tuple<std::string_view, const std::optional<std::string>*, std::uint8_t>, 3>
      roles{{{"advisor", &s.advisor, kRoleAdvisor},
             {"checker", &s.checker, kRoleChecker},
             {"suggester", &s.suggestions, kRoleSuggestions}}};
  for (const auto& [word, choice, bit] : roles) {
    if (!*choice || !(s.role_flags & bit)) continue;
    const std::string_view account = core::choice_account(**choice);
    if (account.empty() || account == app.session.account) continue;
    open_line(out, word);
    append_account_usage(plan, account, out);
    (void)remember(shown, account);
  }
  for (const core::LimitEntry& e : plan) {
    if (!remember(shown, e.account)) continue;
    open_line(out, "account");
    append_account_usage(plan, e.account, out);
  }
  pool_line(app, plan, out);
  return out;
}

CommandOutcome run_usage_command(App& app, std::string_view args, platform::MonoTime now) {
  if (platform::trim_unicode_space(args) == "reset") return usage_reset_command(app, now);
  const std::string text =
      usage_window_text(app, core::limit_table().entries(), core::now_system_time());
  open_pager(app.text.pager, kPagerUsage, "usage", text);
  app.session.context_view_live = false;
  // The account's own figures are asked for afresh; their answer joins this window.
  if (!app.session.account.empty()) app.services.state.window_jobs.push_back({kJobAccountCheck, app.session.account, {}});
  return OutDone{};
}

}  // namespace vx::tui
