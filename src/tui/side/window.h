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

// Closes the window; an answer still coming is cut.
void close_side_question(SideWindow& side);

// The window's rows, drawn above the input while it is open.
void push_side_window(const SideWindow& side, const ScreenState& screen,
                      std::vector<std::string>& rows);

// What a key did: taken, left to the rest of the screen, or Tab, which asks
// for keep_side_answer.
enum class SideKey : std::uint8_t { taken, passed, keep };

// The window's keys (Esc, ↑/↓, Tab).
[[nodiscard]] SideKey side_window_key(SideWindow& side, KeyEvent key);
// Tab: the newest whole answer into the input line, and the window closes.
void keep_side_answer(App& app, platform::MonoTime now);

}  // namespace vx::tui
