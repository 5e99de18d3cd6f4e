// The `/` menu's sessions mode: after "/resume " it lists the project's other
// sessions, filtered by the typed words, with keys to rename, pin and delete.
#pragma once

#include <string>
#include <vector>

#include "core/session/resume_list.h"
#include "tui/app/action.h"
#include "tui/input/menu_state.h"
#include "tui/term/input.h"

namespace vx::tui {

struct App;

// A fresh list from the worker: replaces the held one, drops a pending
// deletion, puts "/resume " into an empty line when the person asked for
// the list, and keeps the selected session selected when it is still listed.
void load_resume_list(App& app, std::vector<core::session::ResumeListEntry> sessions);

// The line reads "/resume " but no list is loaded: asks the worker for one,
// once; none when there is nothing to ask.
[[nodiscard]] std::optional<CommandOutcome> ask_for_session_list(App& app);

// A session switch (a fresh conversation, a resumed one, one brought back at
// start): the held list named the session left as the current one, so it
// goes, and "/resume " asks the worker again.
void forget_session_list(App& app);

// The refilter's sessions step: true when the line is "/resume …" and the
// list is loaded (the menu then lists the sessions).
bool sessions_menu(App& app);

// The selected session, in the sessions mode; none otherwise.
[[nodiscard]] const core::session::ResumeListEntry* selected_session(const App& app);

// The session list's own keys (Ctrl+E, Ctrl+F, Ctrl+X and the deletion's
// confirmation); none hands the key on to the menu's general keys.
[[nodiscard]] std::optional<KeyOutcome> session_menu_key(App& app, KeyEvent key);

// The sessions mode's rows: a title, headings where the group changes, one
// row a session, and the keys (or the deletion's question).
void push_session_rows(App& app, std::vector<std::string>& rows);

// A listed session's row text: its name, the count of requests, the model,
// whether it was compacted and its title, then the last request (unless the
// title already says it) and the answer to it.
void push_session_summary(const core::session::ResumeListEntry& s, std::string& out);

// The group headings owed among the matched rows `from` to `to`.
[[nodiscard]] std::size_t session_headings(const CommandMenu& m, std::size_t from, std::size_t to);

}  // namespace vx::tui
