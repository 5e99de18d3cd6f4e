// /books shelf PATH|off moves the shelf through the books worker; the worker's answers
// (a shelf set, a choice of books applied) come back here as notices, and an applied
// choice hands its note to the model with the next request.
#pragma once

#include <string_view>

#include "platform/clock.h"
#include "tui/app/action.h"
#include "tui/app/state.h"

namespace vx::tui {

[[nodiscard]] CommandOutcome books_command(App& app, std::string_view args);

// Asks the worker for another shelf; false (nothing sent) while a choice is being applied
// or another shelf change is under way.
[[nodiscard]] bool request_books_shelf(App& app, std::string_view path);

// The worker's answer: a notice, or a flash "books: ERROR"; after a choice, the note goes to
// the session worker for the next request.
[[nodiscard]] AppAction on_books_reply(App& app, BooksReply reply, platform::MonoTime now);

}  // namespace vx::tui
