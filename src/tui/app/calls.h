// The App's functions that the layers below it call back: the input line's
// width from the frame, the event loop's entry from the keys and the mouse,
// the key handler from the palette. Declared here, in a header with no source
// file of its own, so that no module below the App includes the App's modules
// (the linker joins the calls).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tui/app/state.h"
#include "tui/term/terminal.h"

namespace vx::tui {

// Columns of one input row: the content width less the prompt and one
// column for the cursor, at least 1.
[[nodiscard]] std::size_t input_row_width(const App& app);

// Hands the transcript to the terminal's own scrollback: before a child
// program takes the terminal (leaving false) and when the session ends
// (leaving true: full screen is left and every transcript line printed).
// Leaving, the guard no longer counts the alternate screen as taken, so that
// giving the terminal back does not leave it a second time over the printed
// transcript.
[[nodiscard]] std::expected<void, std::string> flush_transcript_to_scrollback(
    App& app, TerminalGuard& guard, bool leaving);

// Applies one event; returns the one action the loop performs next. Input
// bytes are decoded until an action that carries a request comes out; bytes
// after it stay buffered and are decoded by the next call (with an empty
// InputBytes-free call: see app_has_buffered_input).
[[nodiscard]] AppAction handle_event(App& app, UiEvent event, platform::MonoTime now);

// The main key handler: the prompt, the dialog, then the main screen's keys.
// None when nothing took the key.
[[nodiscard]] KeyOutcome handle_key(App& app, KeyEvent key, platform::MonoTime now);

[[nodiscard]] AppAction dispatch_key_event(App& app, InputEvent event, platform::MonoTime now);

}  // namespace vx::tui
