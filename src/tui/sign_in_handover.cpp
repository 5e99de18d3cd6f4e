// The sign-in runs on the interface thread: the screen waits for it, as it
// waits for the person's editor.
#include "tui/sign_in_handover.h"

#include "core/lang.h"
#include "core/tui_services.h"
#include "core/worker/types.h"
#include "platform/sigint.h"
#include "platform/text.h"
#include "platform/unicode_space.h"
#include "tui/accounts/app_link.h"
#include "tui/app/rows.h"
#include "tui/app/state.h"
#include "tui/editor_handover.h"

namespace vx::tui {

void apply_sign_in_outcome(App& app, const core::SignInOutcome& outcome) {
  std::string_view rest = outcome.output;
  while (!rest.empty()) {
    const std::size_t nl = rest.find('\n');
    const std::string_view line = rest.substr(0, nl);
    rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
    if (!platform::trim_unicode_space(line).empty())
      push_notice(app, platform::terminal_safe_text(line).str(), StyleSlot::text);
  }
  if (outcome.backend) {
    core::BackendSwap swap;
    swap.backend = outcome.backend;
    app.worker_outbox.push_back(
        core::WorkerCommand::of(core::WorkerCommandKind::ReplaceBackend, std::move(swap)));
  }
  accounts_lists_changed(app);
}

std::expected<void, std::string> run_asked_sign_in(App& app, TerminalGuard& guard,
                                                   ReaderControl& reader) {
  AccountsWindow& w = app.accounts_window;
  if (!w.sign_in_asked) return {};
  const std::string provider = std::move(w.sign_in_asked->first);
  const std::string alias = std::move(w.sign_in_asked->second);
  w.sign_in_asked.reset();
  if (!w.services || !w.services->run_login_words) {
    push_notice(app, core::translate("this session cannot sign accounts in"), StyleSlot::error);
    return {};
  }
  // Ctrl+C belongs to the sign-in while it runs: it only raises the flag the
  // sign-in's waits read, never the turn's cancel.
  platform::SigintFlagScope ctrl_c;
  core::SignInOutcome outcome;
  auto lent = lend_terminal(app, guard, reader, [&] {
    outcome = w.services->run_login_words(provider, alias, true, false);
  });
  if (!lent) return lent;
  apply_sign_in_outcome(app, outcome);
  return {};
}

}  // namespace vx::tui
