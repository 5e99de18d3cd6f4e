// A sign-in asked for in the accounts window (a browser, a device code, an
// outside program's own login): the terminal is lent to it the way Ctrl+G
// lends it to the editor, and its outcome is taken back into the session.
#pragma once

#include <expected>
#include <string>

#include "platform/clock.h"
#include "tui/app/action.h"
#include "tui/accounts/calls.h"

namespace vx::core {
struct SignInOutcome;
}

namespace vx::tui {

struct App;
class TerminalGuard;
struct ReaderControl;

// Runs what was asked, if anything: the one sign-in of
// `accounts_window.sign_in.sign_in_asked`, or the queue of `sign_in_queue_asked`
// ("[i/n] ACCOUNT" before each of several; Ctrl+C stops it before the next
// one). Reader parked, transcript flushed, screen left, Ctrl+C only raising
// the flag while it runs; then the terminal is taken back and the outcomes
// applied. The value is a turn to start (a waiting turn goes on) or done.
// The error is a terminal that could not be left or taken back; the session
// ends with it.
[[nodiscard]] std::expected<CommandOutcome, std::string> run_asked_sign_in(App& app,
                                                                           TerminalGuard& guard,
                                                                           ReaderControl& reader,
                                                                           platform::MonoTime now);

}  // namespace vx::tui
