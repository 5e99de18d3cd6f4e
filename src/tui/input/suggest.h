// The grey tail: when the suggester (the `suggestions` role) is asked for a
// guess of the person's input line, how its answer becomes the dimmed text
// behind the cursor, the keys that take it (Tab, → at the end), and the
// session title the suggester names. Runs on the interface thread; the
// requests go to the suggester's thread (tui/input/suggester.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "tui/app/action.h"
#include "tui/app/state.h"

namespace vx::tui {

// The session loop's call on every pass: notices a changed input line (a
// pause of kSuggestPause re-arms, a moved cursor or a short line disarms),
// and sends at most one request: after a turn, the guess of the next
// message (and the title while the session has none); else, when Tab asked
// or the pause has run out, the guess of the typed line. Nothing without a
// suggester; a suggester whose thread is gone is not asked again.
void request_suggestions(App& app, platform::MonoTime now);

// When the loop must wake to send a typed line's request; none when none waits.
[[nodiscard]] std::optional<platform::MonoTime> suggestion_wakeup(const App& app);

// A guess of the typed line would be asked for: a suggester, colours, no
// window or prompt over the line, no menu rows, the cursor at the end; then
// Tab's ask at once, else a line of at least 3 characters that shows no tail
// yet and was not asked for already.
[[nodiscard]] bool suggestion_request_due(const App& app);

// The grey text behind the cursor; empty when none is shown (no colours,
// menu rows, the cursor before the end, or a suggestion the line does not
// lead into).
[[nodiscard]] std::string_view hint_suffix(const App& app);

// The suggester's answer to request `number`: the text that follows the line
// it was asked for. An answer to an older request is dropped; an empty one
// leaves the suggestion as it was.
void take_suggestion_answer(App& app, std::uint32_t number, std::string_view answer);

// The suggester named the session: one line, terminal-safe, kept when the
// session has no title yet.
void take_session_title(App& app, std::string_view title);

// Tab and → without modifiers on the main input: → before the end moves the
// cursor (not handled); at the end either takes the tail into the line, or,
// idle with a suggester set, asks it now. Not handled otherwise.
[[nodiscard]] KeyOutcome grey_tail_keys(App& app, const KeyEvent& key);

}  // namespace vx::tui
