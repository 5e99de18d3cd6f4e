// The `/` completion menu under the input line: what the typed line can
// become (commands, then a command's next words), refiltered after every
// edit; its keys, its sizing for the frame and its rows.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "tui/app/action.h"
#include "tui/input/calls.h"
#include "tui/input/menu_state.h"
#include "tui/term/input.h"

namespace vx::tui {

struct App;

[[nodiscard]] CommandMenu new_command_menu();

// Rebuilds the rows from the table, the App's prompt templates and skills.
void refresh_command_menu(App& app);
// The session's skills as the worker last listed them; an unchanged list is dropped.
void set_menu_skills(App& app, std::vector<std::pair<std::string, std::string>> skills);

// Cuts the rows back to the built-ins, then appends each template not named
// like a built-in ("prompt template").
void merge_prompt_templates(std::vector<std::pair<std::string, std::string>>& rows,
                            const std::vector<std::string>& templates);

[[nodiscard]] std::optional<MatchKind> command_name_matches(
    std::size_t index, const std::pair<std::string, std::string>& row, std::string_view typed);

// A line read as a slash command: the word after `/` and, after the white
// space that ends it, the arguments.
struct SlashLine {
  std::string_view word;
  std::optional<std::string_view> arguments;  // none: a bare command
};
[[nodiscard]] std::optional<SlashLine> parse_slash_line(std::string_view text);

// The menu is open and has rows to show: it gets the keys first.
[[nodiscard]] bool menu_shows_rows(const App& app);

[[nodiscard]] KeyOutcome command_menu_key(App& app, KeyEvent key, platform::MonoTime now);

// Tab: the selected row written into the line.
void complete_menu_row(App& app);

// The selected hint's word when it is a literal of the arguments mode.
[[nodiscard]] std::optional<std::string_view> selected_hint_word(const CommandMenu& menu);

// Sizing for one frame with `available` rows: sets `visible_rows` and `top`.
void fit_menu_window(CommandMenu& menu, std::size_t available);
[[nodiscard]] std::size_t menu_rows_needed(const CommandMenu& menu);

// The word and description of the shown hint at position `i` from `top`,
// in the interface language; none past the end.
[[nodiscard]] std::optional<std::pair<std::string, std::string>> hint_row_texts(
    const std::vector<std::uint64_t>& hints, std::size_t top, std::size_t i);

// The menu's rows under the input box, when it shows any and they fit.
void push_menu_rows(App& app, std::size_t available, std::vector<std::string>& rows);

}  // namespace vx::tui
