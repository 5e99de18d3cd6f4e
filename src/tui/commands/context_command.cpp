// The context subcommands.
#include "tui/commands/context_command.h"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "ai/traits.h"
#include "core/accounts/choice.h"
#include "core/catalog/catalog.h"
#include "core/catalog/context_window.h"
#include "core/context/prompt_templates.h"
#include "core/lang/lang.h"
#include "core/limits/limits_switch.h"
#include "core/settings/record.h"
#include "platform/text/strings.h"
#include "platform/text/text.h"
#include "platform/text/unicode_space.h"
#include "tui/accounts/current_model.h"
#include "tui/accounts/roles.h"
#include "tui/accounts/save.h"
#include "tui/accounts/window.h"
#include "tui/transcript/fold_entry.h"
#include "tui/transcript/rows.h"

namespace vx::tui {

namespace {

void context_command_info(App& app, std::string_view text) {
  push_notice(app, text, StyleSlot::text);
}

std::optional<std::uint64_t> times(std::uint64_t a, std::uint64_t b) {
  std::uint64_t out = 0;
  if (__builtin_mul_overflow(a, b, &out)) return std::nullopt;
  return out;
}

// After `auto`: the built-in table of the providers' documented windows
// names the window when the catalogue has no usable one for the model.
bool window_from_documentation(const App& app) {
  if (!ai::context_window_for(app.session.account, app.session.model)) return false;
  const core::ModelCatalog catalog = core::read_model_catalog(app.session.config_dir);
  const std::optional<core::ModelCatalogInfo> info =
      core::catalog_model_info(catalog, app.session.account, app.session.model);
  return !info || info->windows == 0 || info->windows < info->accepted;
}

// `compact_at` and `clear_tools` are settings edits like the /model window's
// own: in force at once, written into settings.toml by its save (Ctrl+S).
void context_setting_edited(App& app, std::size_t setting, std::uint64_t value) {
  apply_window_setting(app, setting, value);
  current_model_info(app);
}

CommandOutcome set_compact_threshold(App& app, std::string_view arg) {
  if (arg == "off") {
    context_setting_edited(app, kSettingCompactAt, 0);
    context_command_info(
        app, core::translate("the history is not folded by itself any more: `/compact` folds it"));
    return OutDone{};
  }
  while (arg.ends_with('%')) arg.remove_suffix(1);
  const std::optional<std::uint64_t> share = platform::parse_plus_decimal(arg, 100);
  if (!share || *share == 0) {
    context_command_info(
        app, core::translate("`/context compact` takes a share from 1 to 100, or `off`"));
    return OutDone{};
  }
  context_setting_edited(app, kSettingCompactAt, *share);
  context_command_info(
      app, fmt::format(fmt::runtime(core::translate("the history is folded into a summary before a "
                                                    "message once the context is {}% full")),
                       *share));
  return OutDone{};
}

// The model's window as the person names it holds for this session: it is
// one of the settings edits, which the /model window's save (Ctrl+S) writes
// into settings.toml's [windows]; `auto` drops the session's line.
CommandOutcome set_context_window(App& app, std::string_view arg) {
  std::optional<std::uint64_t> count;
  if (arg != "auto") {
    count = parse_token_count(arg);
    if (!count) {
      context_command_info(
          app,
          core::translate(
              "`/context window` takes a number of tokens — `131072`, `200k`, `1m` — or `auto`"));
      return OutDone{};
    }
  }
  const std::string model(core::split_choice_model(app.session.model).model);
  core::set_model_window(app.settings.session, model, count);
  refresh_model_marks(app);
  app.accounts.window.values.unsaved_reminded = false;
  if (count) {
    app.furniture.key_services.window_tokens = count;
    app.session.context_window = *count;
    app.session.window_known = true;
  } else {
    // Back to what the account, the settings and the catalogue say.
    app.furniture.key_services.window_tokens.reset();
    current_model_info(app);
  }
  std::string window;
  if (app.session.window_known && app.session.context_window != 0) {
    push_token_count(app.session.context_window, window);
    if (!count) {
      window += core::translate(window_from_documentation(app)
                                    ? ", as the provider's documentation names it"
                                    : ", as the catalog names it");
    }
  } else {
    window = core::translate("not known — the catalog does not name it");
  }
  std::string shown;
  platform::push_terminal_safe(app.session.model, shown);
  context_command_info(
      app, fmt::format(fmt::runtime(core::translate("the window of {}: {}")), shown, window));
  return OutDone{};
}

CommandOutcome set_clear_tools(App& app, std::string_view arg) {
  std::optional<std::uint64_t> count;
  if (arg == "off") {
    count = 0;
  } else {
    count = parse_token_count(arg);
  }
  if (!count) {
    context_command_info(
        app,
        core::translate("`/context clear` takes a number of tokens — `100k`, `150000` — or `off`"));
    return OutDone{};
  }
  context_setting_edited(app, kSettingClearTools, *count);
  if (*count == 0) {
    context_command_info(app,
                         core::translate("the server does not clear old tool results any more"));
  } else {
    std::string tokens;
    push_token_count(*count, tokens);
    context_command_info(
        app, fmt::format(fmt::runtime(core::translate(
                             "Anthropic's server clears old tool results once a request is past {} "
                             "tokens, from the next message: the newest three and the subagents' "
                             "reports stay")),
                         tokens));
  }
  return OutDone{};
}

// A Codex account's history is folded here only when its fold point is the
// person's own (settings.toml, `/context compact`, or the Codex home's
// auto-compact limit); otherwise the built-in point does not hold for it.
bool account_folds(const App& app) {
  const std::string_view account = app.session.account;
  if (account.substr(0, account.find('/')) != "codex") return true;
  if (app.settings.session.compact_at) return true;
  const auto& facts = app.accounts.model.window_facts;
  const auto found = facts.find(account);
  return found != facts.end() && found->second.model_auto_compact_token_limit.value_or(0) != 0;
}

using Wide = unsigned __int128;

std::uint32_t capped_percent(Wide p) {
  return p > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(p);
}

}  // namespace

void plan_automatic_fold(App& app, TurnRequest& request) {
  const std::uint64_t f = history_in_use(app);
  const std::uint64_t h = app.session.fold_at;
  const std::uint64_t e = h & ~core::kFoldAtTokens;
  const std::uint64_t w = app.session.window_known ? app.session.context_window : 0;
  request.fold_on_overflow = e != 0 ? 1 : 0;
  const bool overflowed = std::exchange(app.turn.context_overflow, false);
  if (e == 0 || !account_folds(app)) return;
  std::optional<std::uint32_t> percent;
  if (overflowed) {
    percent = 100;
  } else if (h & core::kFoldAtTokens) {
    if (f >= e) percent = w != 0 && f != 0 ? capped_percent(Wide{f} * 100 / w) : 0;
  } else if (w != 0 && Wide{f} * 100 >= Wide{w} * e) {
    percent = capped_percent(Wide{f} * 100 / w);
  }
  if (!percent) return;
  request.fold_first = *percent;
  app.session.folded_from = f;
  app.session.last_request_in = app.session.last_request_out = 0;
}

std::optional<std::uint64_t> parse_token_count(std::string_view text) {
  std::string t;
  for (char c : platform::trim_unicode_space(text)) {
    if (c == '_') continue;
    t += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  std::uint64_t multiplier = 1;
  if (t.ends_with('m')) {
    multiplier = 1'000'000;
    t.pop_back();
  } else if (t.ends_with('k')) {
    multiplier = 1'000;
    t.pop_back();
  }
  std::optional<std::uint64_t> value;
  const std::size_t dot = t.find('.');
  if (multiplier != 1 && dot != std::string::npos && dot + 2 == t.size()) {
    const auto whole = platform::parse_plus_decimal(std::string_view(t).substr(0, dot));
    const auto tenth = platform::parse_decimal(std::string_view(t).substr(dot + 1));
    if (!whole || !tenth) return std::nullopt;
    // A count past 64 bits would wrap to a tiny window: refused instead.
    const auto scaled = times(*whole, multiplier);
    if (!scaled) return std::nullopt;
    const std::uint64_t part = *tenth * multiplier / 10;
    if (*scaled > UINT64_MAX - part) return std::nullopt;
    value = *scaled + part;
  } else {
    const auto n = platform::parse_plus_decimal(t);
    if (!n) return std::nullopt;
    value = times(*n, multiplier);
  }
  if (!value || *value == 0) return std::nullopt;
  return value;
}

core::SwitchConfig turn_context_options(const App& app) {
  const core::Settings& s = app.settings.session;
  core::SwitchConfig c;
  c.rotation = s.rotation;
  if (app.services.state.outside_accounts) c.plan_accounts = *app.services.state.outside_accounts;
  c.pools = app.services.state.pools;
  c.mode = s.limits_switch.value_or(core::SwitchMode::Auto);
  c.threshold = s.limits_switch_at.value_or(90);
  return c;
}

void apply_context_settings(App& app, TurnRequest& request) {
  KeyServiceState& ks = app.furniture.key_services;
  // A window or fold point the person set with /context, or settings.toml
  // changed under the session, holds for the worker's folds between steps
  // too; otherwise the worker works out the same figures from the settings.
  if (ks.window_tokens || ks.window_settings_changed) {
    // The top bit says the window was given, not learned from the provider.
    constexpr std::uint32_t kGiven = 0x80000000u;
    const std::uint64_t window =
        ks.window_tokens.value_or(app.session.window_known ? app.session.context_window : 0);
    request.window = static_cast<std::uint32_t>(std::min<std::uint64_t>(window, kGiven - 1));
    if (ks.window_tokens || !app.session.window_learned) request.window |= kGiven;
    request.fold_threshold = app.session.fold_at;
  }
  if (std::exchange(ks.clear_tools_unsent, false)) {
    if (!request.settings_change) request.settings_change.emplace();
    request.settings_change->clear_tools = ks.clear_tools;
  }
  if (std::exchange(ks.run_settings_unsent, false)) {
    const core::Settings& s = app.settings.session;
    if (!request.settings_change) request.settings_change.emplace();
    request.settings_change->bash_timeout = std::chrono::seconds(s.bash_timeout.value_or(120));
    request.settings_change->tool_output_bytes = s.tool_output_bytes.value_or(32768);
  }
  // settings.toml may change while the session runs: the worker hears of a
  // new chain, and of new limits-switch options, with the next turn.
  std::vector<std::string> chain = core::fallback_chain(app.settings.session);
  if (chain != ks.fallback_sent) {
    if (!request.settings_change) request.settings_change.emplace();
    request.settings_change->fallback_chain = chain;
    ks.fallback_sent = std::move(chain);
  }
  core::SwitchConfig options = turn_context_options(app);
  if (options != ks.switch_sent) {
    if (!request.settings_change) request.settings_change.emplace();
    request.settings_change->rotation = options;
    ks.switch_sent = std::move(options);
  }
  // The worker asks the model for next prompts while the switch is on (on
  // when settings.toml says nothing); it hears of each change once.
  const std::uint8_t follow_ups = app.settings.session.follow_ups.value_or(true) ? 1 : 0;
  if (ks.follow_ups_sent != follow_ups) {
    if (!request.settings_change) request.settings_change.emplace();
    request.settings_change->follow_ups = follow_ups;
    ks.follow_ups_sent = follow_ups;
  }
}

CommandOutcome context_subcommand(App& app, std::string_view args) {
  const std::vector<std::string_view> words = core::split_words(args);
  if (words.size() == 2) {
    if (words[0] == "compact") return set_compact_threshold(app, words[1]);
    if (words[0] == "window") return set_context_window(app, words[1]);
    if (words[0] == "clear") return set_clear_tools(app, words[1]);
  }
  push_notice(app,
              core::translate("`/context` · `/context compact N|off` · `/context window N|auto` · "
                              "`/context clear N|off`"),
              StyleSlot::text);
  return OutDone{};
}

}  // namespace vx::tui
