// The sign-in runs on the interface thread: the screen waits for it, as it
// waits for the person's editor.
#include "tui/accounts/sign_in_handover.h"

#include <fmt/format.h>

#include <utility>

#include "core/lang/lang.h"
#include "core/tui_services.h"
#include "core/worker/types.h"
#include "platform/fd_write.h"
#include "platform/sigint.h"
#include "platform/text/text.h"
#include "platform/text/unicode_space.h"
#include "tui/accounts/calls.h"
#include "tui/accounts/model_change.h"
#include "tui/accounts/sign_in_queue.h"
#include "tui/app/state.h"
#include "tui/input/editor_handover.h"
#include "tui/transcript/rows.h"

namespace vx::tui {

namespace {

// The terminal is the sign-in's: a line that cannot be written is no reason
// to stop the queue.
void say_on_terminal(std::string_view text) {
  (void)platform::write_fully(1, text);
}

// The session's account was renamed by the sign-in or sign-out (an aliased
// account that became the provider's main one): the session moves to the new
// address with the model it has, as a switch does, so that the status line,
// the paying mark and the session log (which a resume reads) name it too.
void follow_renamed_account(App& app, const core::SignInOutcome& outcome) {
  if (!outcome.account || *outcome.account == app.session.account || app.session.model.empty())
    return;
  auto address = core::parse_account_address(*outcome.account);
  if (!address) return;
  core::ModelChoice choice;
  choice.model = app.session.model;
  choice.account = std::move(*address);
  CommandOutcome asked = request_model_change(app, std::move(choice));
  if (auto* worker = std::get_if<OutWorker>(&asked))
    app.turn.worker_outbox.push_back(std::move(worker->command));
}

}  // namespace

void apply_sign_in_outcome(App& app, const core::SignInOutcome& outcome, bool show_lines) {
  std::string_view rest = show_lines ? std::string_view(outcome.output) : std::string_view();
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
    app.turn.worker_outbox.push_back(
        core::WorkerCommand::of(core::WorkerCommandKind::ReplaceBackend, std::move(swap)));
  }
  follow_renamed_account(app, outcome);
  accounts_lists_changed(app);
}

std::expected<CommandOutcome, std::string> run_asked_sign_in(App& app, TerminalGuard& guard,
                                                             ReaderControl& reader,
                                                             platform::MonoTime now) {
  AccountsWindow& w = app.accounts.window;
  std::optional<std::pair<std::string, std::string>> one = std::move(w.sign_in.sign_in_asked);
  const bool for_waiting_turn = std::exchange(w.sign_in.sign_in_for_waiting_turn, false);
  std::vector<std::string> queue = std::move(w.sign_in.sign_in_queue_asked);
  w.sign_in.sign_in_asked.reset();
  w.sign_in.sign_in_queue_asked.clear();
  if (!one && queue.empty()) return OutDone{};
  if (!w.lists.services || !w.lists.services->run_login_words || !w.lists.services->run_login_words_alt) {
    push_notice(app, core::translate("this session cannot sign accounts in"), StyleSlot::error);
    return OutDone{};
  }
  // Ctrl+C belongs to the sign-in while it runs: it only raises the flag the
  // sign-in's waits read (and the queue reads between accounts), never the
  // turn's cancel.
  platform::SigintFlagScope ctrl_c;
  if (one) {
    core::SignInOutcome outcome;
    auto lent = lend_terminal(app, guard, reader, [&] {
      outcome = w.lists.services->run_login_words(one->first, one->second, true, false);
    });
    if (!lent) return std::unexpected(lent.error());
    const std::string name = one->second.empty() ? one->first : one->first + "/" + one->second;
    return apply_single_sign_in(app, name, outcome, for_waiting_turn, now);
  }
  std::vector<core::SignInOutcome> outcomes;
  bool stopped = false;
  auto lent = lend_terminal(app, guard, reader, [&] {
    for (std::size_t i = 0; i < queue.size(); ++i) {
      if (platform::sigint_seen()) {
        say_on_terminal(core::translate("Ctrl+C: the queue stops\n"));
        stopped = true;
        break;
      }
      if (queue.size() > 1)
        say_on_terminal(fmt::format("[{}/{}] {}\n", i + 1, queue.size(),
                                    platform::terminal_safe_text(queue[i]).str()));
      const auto [provider, alias] = provider_and_alias(queue[i]);
      outcomes.push_back(w.lists.services->run_login_words_alt(provider, alias, true, false));
    }
  });
  if (!lent) return std::unexpected(lent.error());
  return apply_sign_in_queue(app, queue, std::move(outcomes), stopped, now);
}

}  // namespace vx::tui
