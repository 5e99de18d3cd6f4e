// The App's renderers behind one seam: the answer's Markdown renderer, the
// whole-text log and the display that turns a frame into terminal bytes.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tui/app/state.h"
#include "tui/render/whole_text.h"
#include "tui/term/fullscreen.h"

namespace vx::tui {

// Kinds of the whole-text log's entries this interface writes.
inline constexpr std::uint8_t kLogUserMessage = kWholeUserMessage;
inline constexpr std::uint8_t kLogThinking = kWholeThinking;
inline constexpr std::uint8_t kLogAnswer = kWholeAnswer;
inline constexpr std::uint8_t kLogToolCall = kWholeToolCall;
inline constexpr std::uint8_t kLogToolOutput = kWholeToolOutput;
inline constexpr std::uint8_t kLogToolFailure = kWholeToolFailure;

void make_screen_parts(App& app);

// The streamed answer: pieces in, finished styled lines out.
void answer_push(App& app, std::string_view text);
[[nodiscard]] std::vector<std::string> take_answer_lines(App& app);
// Commits a last partial line and any collected table; the next answer
// starts afresh.
void answer_finish(App& app);
// The styled form of the line still arriving; empty when none.
[[nodiscard]] std::string_view answer_preview(App& app);
// Rules and tables are laid out at this width (at least 8).
void answer_set_width(App& app, std::size_t width);

void log_whole(App& app, std::uint8_t kind, std::string_view text);
// What of an answer is logged for the transcript window: the same as the screen shows, its
// marker lines held (a goal's notes under a goal, `WAKE:` in a paced loop's run). Live and
// after a resume alike, an answer reaches the log through `log_answer_text` only.
struct AnswerMarkers {
  bool under_goal = false;
  bool paced_loop = false;
};
// `whole`, the conversation's own copy of the text where there is one, is held by the entry
// in place of a copy of its own where the two agree.
void log_answer_text(App& app, std::string_view text, AnswerMarkers markers,
                     const platform::SharedText* whole = nullptr);
// A text of the conversation's history, held once for it and the log where nothing in it had
// to be made safe.
void log_whole_shared(App& app, std::uint8_t kind, const platform::SharedText& text);
// The finished turn's answers as the history holds them: the log keeps these in place of
// its own copies of the same texts.
void share_answer_texts(App& app, const std::vector<platform::SharedText>& texts,
                        AnswerMarkers markers);

void screen_resize(App& app, std::uint16_t columns, std::uint16_t rows);
// The bytes that bring the terminal to this frame; empty when nothing changed.
[[nodiscard]] std::string screen_paint(App& app, const FrameView& frame);
// The flash line on the top row, in the prompt's style; empty for none.
void screen_set_flash(App& app, std::string_view text);
// The session title's rule across the top row of the full screen: the title
// in the heading style (bold with colours) cut to the width, then, when at
// least two columns are left over, a blank and "─" to the width in the dim
// style. Empty on the inline display or without a title.
void session_rule_line(const App& app, std::string& out);
// The session header on the full screen's top row; empty for none.
void screen_set_header(App& app, std::string_view line);
// The window title, sent with the next paint.
void screen_set_title(App& app, std::string_view title);
// Bytes for the terminal (notices, bells), sent with the next paint.
void screen_queue_bytes(App& app, std::string_view bytes);
// Hands rows to the transcript without painting (before a flush).
void screen_take_rows(App& app, std::span<const std::string> rows);
// Leaving full screen: the leave sequence, then every transcript line, each
// ended by CR LF, so that the transcript lands in the normal scrollback.
[[nodiscard]] std::string screen_leave(App& app);
// Inline display: erases the live area and prints the rows into the
// terminal's scrollback (before a child program or the end of the session).
[[nodiscard]] std::string screen_inline_flush(App& app, std::span<const std::string> rows);
// Rewrites every stored transcript row and the answer renderer from one
// theme's colours to another's; the next paint redraws everything.
void screen_retheme(App& app, const Theme& from, const Theme& to);
// The next paint redraws everything.
// The transcript starts again from an empty screen (full-screen only: inline,
// the terminal holds the rows) and the whole-text log forgets what it held:
// what follows is the whole view.
void screen_restart_transcript(App& app);
void screen_forget(App& app);
void screen_forget(ScreenState& screen);
// The painter, for the code that scrolls and selects.
[[nodiscard]] ScreenPainter& screen_painter(App& app);
[[nodiscard]] const WholeTextLog& whole_text_log(const App& app);
[[nodiscard]] const WholeTextLog& whole_text_log(const ScreenState& screen);

}  // namespace vx::tui
