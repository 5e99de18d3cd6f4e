// What the session makes of sign-ins run in the lent terminal: one account
// (the accounts form, a turn that waits for its account) or a queue of them
// ("the signed out" row, Ctrl+L): the lists read again, the accounts no
// longer shown signed out, the summary of a queue, and a waiting turn that
// goes on.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "tui/app/action.h"
#include "tui/term/input.h"

namespace vx::core {
struct SignInOutcome;
}

namespace vx::tui {

struct App;

// "PROVIDER/ALIAS" split at its first "/"; the alias is empty without one.
[[nodiscard]] std::pair<std::string, std::string> provider_and_alias(std::string_view address);

// The account a sign-in reports as signed in; none when it signed nothing in.
[[nodiscard]] std::optional<std::string> signed_in_account_name(const core::SignInOutcome& outcome);

// "signed in: A, B; still signed out: C · Ctrl+C stopped the queue": the
// distinct names signed in (or "none"), the addresses of the queue not among
// them, and whether Ctrl+C ended the queue early.
[[nodiscard]] std::string sign_in_queue_summary(
    const std::vector<std::string>& addresses, const std::vector<std::optional<std::string>>& names,
    bool stopped);

// After a queue: one outcome per account tried, in order (fewer than the
// addresses when Ctrl+C stopped it). The summary when the queue held several.
// A turn that waited for one of the accounts goes on: its start is returned.
[[nodiscard]] CommandOutcome apply_sign_in_queue(App& app,
                                                 const std::vector<std::string>& addresses,
                                                 std::vector<core::SignInOutcome> outcomes,
                                                 bool stopped, platform::MonoTime now);

// After the sign-in of one account ("PROVIDER" or "PROVIDER/ALIAS"); with
// `for_waiting_turn` the turn that waits for it goes on when it succeeded.
[[nodiscard]] CommandOutcome apply_single_sign_in(App& app, std::string_view name,
                                                  const core::SignInOutcome& outcome,
                                                  bool for_waiting_turn, platform::MonoTime now);

// A turn refused for its account waits, or the session started without the
// account's key: Ctrl+L, or Enter on an empty input line at rest, asks for
// that account's sign-in in the terminal. None when no sign-in is offered or
// the key is another.
[[nodiscard]] KeyOutcome waiting_sign_in_key(App& app, const KeyEvent& key, platform::MonoTime now);

// Ends the start's offer of a sign-in (an account was signed in, or a turn
// went well without one); an offer of a refused turn stays.
void drop_start_sign_in(App& app);

// The stored accounts changed (another shell's `vexmoor login`): the worker
// reads its credential again, and an open accounts window its lists.
void accounts_changed_outside(App& app);

}  // namespace vx::tui
