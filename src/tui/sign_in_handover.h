// A sign-in asked for in the accounts window (a browser, a device code, an
// outside program's own login): the terminal is lent to it the way Ctrl+G
// lends it to the editor, and its outcome is taken back into the session.
#pragma once

#include <expected>
#include <string>

namespace vx::core {
struct SignInOutcome;
}

namespace vx::tui {

struct App;
class TerminalGuard;
struct ReaderControl;

// Takes the outcome of a sign-in or a sign-out: its lines as notices (made
// inert for the terminal), a rebuilt backend to the worker, the window's lists read again.
void apply_sign_in_outcome(App& app, const core::SignInOutcome& outcome);

// Runs the sign-in the window asked for (`accounts_window.sign_in_asked`),
// if any: reader parked, transcript flushed, screen left, Ctrl+C only raising
// the flag while it runs; then the terminal is taken back. The error is a
// terminal that could not be left or taken back; the session ends with it.
[[nodiscard]] std::expected<void, std::string> run_asked_sign_in(App& app, TerminalGuard& guard,
                                                                 ReaderControl& reader);

}  // namespace vx::tui
