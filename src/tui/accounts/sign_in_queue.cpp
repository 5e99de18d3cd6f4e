// Runs on the interface thread once the terminal is back: the sign-ins are
// over, only their outcomes are applied here.
#include "tui/accounts/sign_in_queue.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "core/git/action.h"
#include "core/lang/lang.h"
#include "core/limits/limit_table.h"
#include "core/tui_services.h"
#include "platform/text/text.h"
#include "tui/accounts/calls.h"
#include "tui/accounts/signed_out.h"
#include "tui/app/state.h"
#include "tui/input/calls.h"
#include "tui/transcript/rows.h"

namespace vx::tui {
namespace {

// Why a sign-in did not take: its first line that says something.
std::string first_said_line(std::string_view output) {
  const std::string line = core::git::first_nonblank_line(output);
  if (!line.empty()) return platform::terminal_safe_text(line).str();
  return std::string(core::translate("claude still asks for a sign-in"));
}

// The turn that waited for `name` hears how its sign-in went; a success on
// the session's own account at rest starts the turn again without new words.
CommandOutcome finish_sign_in(App& app, std::string_view name, bool succeeded,
                              std::string_view output, platform::MonoTime now) {
  if (!app.turn.signin_account || *app.turn.signin_account != name) return OutDone{};
  if (!succeeded) {
    push_notice(app,
                fmt::format(fmt::runtime(core::translate("sign-in did not take: {}")),
                            first_said_line(output)),
                StyleSlot::text);
    return OutDone{};
  }
  app.turn.signin_account.reset();
  app.turn.signin_tried = true;
  if (name == app.session.account && app.turn.run_state == RunState::Idle) {
    push_notice(app, fmt::format(fmt::runtime(core::translate("↻ {}: the turn goes on")), name),
                StyleSlot::text);
    return OutSubmit{begin_turn_state(app, {}, {}, now)};
  }
  const std::string_view text = name == app.session.account
                                    ? "{} is signed in again"
                                    : "{} is signed in again — F2 to go back";
  push_notice(app, fmt::format(fmt::runtime(core::translate(text)), name), StyleSlot::text);
  return OutDone{};
}

void signed_in_again(App& app, const std::string& name) {
  core::limit_table().clear_limit_mark(name);
  set_account_signed_out(app.accounts.window, name, false);
}

}  // namespace

std::pair<std::string, std::string> provider_and_alias(std::string_view address) {
  const std::size_t slash = address.find('/');
  if (slash == std::string_view::npos) return {std::string(address), {}};
  return {std::string(address.substr(0, slash)), std::string(address.substr(slash + 1))};
}

std::optional<std::string> signed_in_account_name(const core::SignInOutcome& outcome) {
  return outcome.signed_in;
}

std::string sign_in_queue_summary(const std::vector<std::string>& addresses,
                                  const std::vector<std::optional<std::string>>& names,
                                  bool stopped) {
  std::vector<std::string> in;
  for (const auto& n : names)
    if (n && std::find(in.begin(), in.end(), *n) == in.end()) in.push_back(*n);
  std::vector<std::string> out;
  for (const std::string& a : addresses)
    if (std::find(in.begin(), in.end(), a) == in.end()) out.push_back(a);
  std::string text =
      in.empty() ? std::string(core::translate("signed in: none"))
                 : fmt::format(fmt::runtime(core::translate("signed in: {}")), fmt::join(in, ", "));
  if (!out.empty())
    text +=
        fmt::format(fmt::runtime(core::translate("; still signed out: {}")), fmt::join(out, ", "));
  if (stopped) text += core::translate(" · Ctrl+C stopped the queue");
  return text;
}

CommandOutcome apply_sign_in_queue(App& app, const std::vector<std::string>& addresses,
                                   std::vector<core::SignInOutcome> outcomes, bool stopped,
                                   platform::MonoTime now) {
  (void)now;
  const bool several = addresses.size() > 1;
  // One sign-in says what it did in its own lines; a queue says it in the summary.
  for (const core::SignInOutcome& o : outcomes) apply_sign_in_outcome(app, o, !several);
  if (outcomes.empty()) accounts_lists_changed(app);
  std::vector<std::optional<std::string>> names;
  for (const core::SignInOutcome& o : outcomes) names.push_back(signed_in_account_name(o));
  if (several) push_notice(app, sign_in_queue_summary(addresses, names, stopped), StyleSlot::text);
  for (const auto& n : names)
    if (n) signed_in_again(app, *n);
  return OutDone{};
}

CommandOutcome apply_single_sign_in(App& app, std::string_view name,
                                    const core::SignInOutcome& outcome, bool for_waiting_turn,
                                    platform::MonoTime now) {
  apply_sign_in_outcome(app, outcome, true);
  const std::optional<std::string> in = signed_in_account_name(outcome);
  if (in) signed_in_again(app, *in);
  // The start's offer is over once an account is signed in: no turn waits for it.
  if (in && app.turn.signin_at_start) drop_start_sign_in(app);
  if (!for_waiting_turn) return OutDone{};
  return finish_sign_in(app, name, in.has_value(), outcome.output, now);
}

void drop_start_sign_in(App& app) {
  if (!app.turn.signin_at_start) return;
  app.turn.signin_at_start = false;
  app.turn.signin_account.reset();
}

KeyOutcome waiting_sign_in_key(App& app, const KeyEvent& key, platform::MonoTime now) {
  // Only while the refused turn is the last one, or the start's offer stands:
  // a later turn that ran is no longer waiting, and Enter is the input line's again.
  if (!app.turn.signin_account || !(app.turn.failed_last || app.turn.signin_at_start) ||
      app.accounts.window.open)
    return std::nullopt;
  const bool ctrl_l = key.kind() == KeyKind::Char && key.mods == kCtrl && key.ch() == 'l';
  const bool enter = key.kind() == KeyKind::Enter && key.mods == 0 && app.line.input.empty() &&
                     app.line.chips.empty() && app.turn.queue.empty() && app.turn.steer.empty();
  if (!ctrl_l && !enter) return std::nullopt;
  // The sign-in asks in the terminal: not while a turn or a change of model holds it.
  if (app.turn.run_state != RunState::Idle) {
    show_flash(app, "a turn is running: Ctrl+L after it", now);
    return OutDone{};
  }
  if (app.accounts.model.pending_change) {
    show_flash(app, "a change of model is under way: the accounts come after it", now);
    return OutDone{};
  }
  AccountsWindow& w = app.accounts.window;
  w.sign_in.sign_in_asked = provider_and_alias(*app.turn.signin_account);
  w.sign_in.sign_in_for_waiting_turn = !app.turn.signin_at_start;
  return OutDone{};
}

void accounts_changed_outside(App& app) {
  app.turn.worker_outbox.push_back(
      core::WorkerCommand::of(core::WorkerCommandKind::RefreshBackend));
  accounts_lists_changed(app);
}

}  // namespace vx::tui
