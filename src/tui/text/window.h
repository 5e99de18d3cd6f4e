// The text window over the transcript: opened on a clicked file's excerpt
// or on the whole transcript (Ctrl+O), drawn over the whole screen, scrolled
// and searched with the pager's keys.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tui/app/action.h"
#include "tui/app/state.h"

namespace vx::tui {

// Pager kinds this window is opened with.
inline constexpr std::uint8_t kPagerTranscript = 8;
inline constexpr std::uint8_t kPagerFile = 12;

// Opens the window on a file excerpt. `title` is NAME:LINE (the line may be
// missing or no number); `body` is FIRST, a line feed, then the lines. Every
// line is made terminal-safe: a file's own escapes never reach the terminal.
void show_file_excerpt(TextPart& text, ScreenState& screen, std::string_view title,
                       std::string_view body);

// A file job's result: its excerpt in the window, or its error as a notice.
void show_file_result(App& app, const FileExcerpt& result);

// One entry of the whole-text log as window lines, in its kind's glyph and
// style; `first` is set by the first entry (later ones get a blank line
// before them where their kind asks for one).
void pager_push_log_entry(Pager& pager, std::uint8_t kind, std::string_view text, bool& first,
                          const Theme& theme);

// Opens the window on the whole transcript, at its end.
void open_transcript_pager(TextPart& text, ScreenState& screen);

// What a key did to the window: taken, taken and the window closed (the
// screen is to be drawn afresh), or left to the session (Ctrl+C, Ctrl+D).
enum class TextKey : std::uint8_t { taken, closed, passed };

// The pager's own keys while the window is open: scrolling, searching and
// closing.
[[nodiscard]] TextKey text_part_key(TextPart& text, KeyEvent key);

// A paste while the window is open: its first line goes into the search, as
// typed letters would (a window that letters do not search takes none).
void paste_into_text_part(TextPart& text, std::string_view pasted);

// Every key while the window is open: a subagent's window also stops the
// subagent or starts a letter to it, and a window opened from the git window
// goes back to it on closing. None for a key it does not take (the rest of
// the screen does not get it either).
[[nodiscard]] KeyOutcome text_window_keys(App& app, KeyEvent key);

// Fills the screen's frame rows with the window, one row per screen row; with `top_taken`
// the first row is left empty for what the painter draws across the top (the header, notices).
void text_window_frame(TextPart& text, ScreenState& screen, bool top_taken = false);

}  // namespace vx::tui
