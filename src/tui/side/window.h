// The side question (/btw): a question put aside while the work goes on,
// answered by a request of its own in a window over the transcript, never
// joining the conversation. Here the App's part: the window's entries, the
// start and the sending of a question, its answers, its rows and its keys.
// The request itself runs on its own thread (tui/side/question.h).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/cancel.h"
#include "platform/channel.h"
#include "platform/clock.h"
#include "tui/term/input.h"
#include "tui/side/window_state.h"

namespace vx::tui {

struct App;
struct ScreenState;
struct SessionSpend;
struct SideAnswer;

// "/btw QUESTION" (or "/btw" alone): the window opens and a non-empty
// question is sent. None for any other line; for this one the text window
// is to close.
[[nodiscard]] bool submit_side_question(SideWindow& side, std::string_view line,
                                        bool turn_running);

// A new entry and the request for it; none when the question is blank or the
// previous one is still being answered.
[[nodiscard]] std::optional<SideQuestionRequest> start_side_question(SideWindow& side,
                                                                     std::string_view question,
                                                                     bool turn_running);
// Hands the request to the side thread; a question that cannot be sent ends
// at once as failed.
void send_side_question(SideWindow& side, SideQuestionRequest request);

// One answer event of the side thread applied to the window; the money an
// answer cost joins the session's.
void apply_side_answer(SideWindow& side, SessionSpend& spend, const SideAnswer& answer);

// Closes the window and drops its questions and answers (a later /btw
// starts a new thread); an answer still coming is cut.
void close_side_question(SideWindow& side);

// Where the terminal's cursor stands in the rows of the window: the row
// among those pushed and its column.
struct SideCursor {
  std::size_t row = 0;
  std::size_t column = 0;
};

// The window's rows, drawn above the input while it is open: its questions
// and answers (scrolled, or following the newest row), the line the next
// question is typed in and a status or hint row. Writes the window's row
// counts for its scroll keys; none when the window is closed.
std::optional<SideCursor> push_side_window(SideWindow& side, const ScreenState& screen,
                                           std::vector<std::string>& rows);

// The window's keys while it is open: the next question typed and asked with
// Enter (kept, with a status, while an answer is still coming; Enter on an
// empty line closes), Tab takes the newest whole answer into the input line,
// Ctrl+K keeps the questions and answers as a note in the transcript, Esc and
// Ctrl+C close, ↑/↓, PageUp/PageDown and the wheel scroll. Every key but
// Ctrl+D is taken (true); Ctrl+D goes on to the main screen.
[[nodiscard]] bool side_question_key(App& app, KeyEvent key);

// A paste while the window is open goes into the question's line: line
// breaks and tabs as blanks, other control characters dropped.
void paste_into_side_question(SideWindow& side, std::string_view text);

}  // namespace vx::tui
