// The accounts window in the App: opening it (F3, /model, /models, /accounts,
// /settings, a bare /theme) with the lists the services give, its keys and
// what their answers do, the model change it asks of the worker, its place
// in the frame.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/accounts/account.h"
#include "tui/accounts/calls.h"
#include "tui/accounts/model_change.h"
#include "tui/app/action.h"
#include "tui/app/state.h"

namespace vx::tui {

// Opens the window on a section, its lists read afresh; a filter given
// narrows the rows at once.
void open_accounts_window(App& app, WindowSection section, std::string_view filter = {});

// F3 opens the window; while it is open every key is its own, except those
// it leaves to the main keys (F1, the transcript). None when not taken.
[[nodiscard]] KeyOutcome accounts_window_keys(App& app, KeyEvent key,
                                              platform::MonoTime now = {});

// /model, /models, /settings, /accounts, and /theme without a name. None for other words.
[[nodiscard]] KeyOutcome accounts_command(App& app, std::string_view word, std::string_view args);

// A paste of one line without control characters goes where typing would:
// the form's focused field, the open editor, or the filter; the pasted text
// is wiped afterwards.
void paste_into_accounts_window(App& app, std::string& text);

// The worker switched the model: a window waiting for that closes. A refusal
// keeps it open and says why in its status row.
void accounts_model_switched(App& app);
// An account's model list became known: an open window reads its model cards again.
void accounts_card_known(App& app);
void accounts_model_refused(App& app, std::string_view why);
// A save the window asked for ended: an account saved (the lists are read
// again) or pools.toml written; `text` is the job's own lines, and `backend` the
// session's backend rebuilt on a key saved for its own account.
void account_work_done(App& app, bool account, bool failed, std::string_view text,
                       std::shared_ptr<ai::BackendRecord> backend = {});
// A click on the frame row `line`, column `column`, while the window is open:
// a row is selected first, a click on the selected row acts as Enter. None
// when the click is not the window's.
[[nodiscard]] KeyOutcome accounts_window_click(App& app, std::size_t line, std::size_t column,
                                               platform::MonoTime now);

// The frame's part: the window's rows, and the terminal cursor moved onto
// its filter (the frame placed its own first). `first_row` is the frame row
// the window starts on.
void push_accounts_window(App& app, std::vector<std::string>& rows, std::size_t first_row);
void place_accounts_cursor(App& app);

}  // namespace vx::tui
