// The memory window (`/memory`): the remembered facts of both scopes as a
// list narrowed by typing, a fact shown whole, a removal after a question,
// and the form that writes a new fact or changes one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tui/input/text_field.h"
#include "tui/memory/window_state.h"
#include "tui/term/input.h"

namespace vx::core::memory {
struct EditOutcome;
}

namespace vx::tui {

struct MemoryPart;
struct ScreenState;

// The text window's kind for a fact shown whole.
inline constexpr std::uint8_t kPagerMemory = 16;

// /memory alone: the window over the facts of both scopes.
void open_memory_window(MemoryPart& memory);

// The memory changed (a save, a removal, the model's write): the outcome a
// save or removal left, and the rows while the window is open. The message to
// flash, when there is one.
[[nodiscard]] std::optional<std::string> memory_window_rows(MemoryPart& memory);

void filter_memory_rows(MemoryWindow& w);
// The words of a text joined by single spaces: a fact's text on one line.
[[nodiscard]] std::string fact_one_line(std::string_view text);
void type_into_memory_filter(MemoryWindow& w, char32_t c);
// A paste while the window is open: its first line goes where typing would,
// the form's focused text field or the list's filter; the removal question
// and the form's scope row take none of it.
void paste_into_memory_window(MemoryWindow& w, std::string_view text);

// What a key of the window asks of the rest of the screen: passing lines to
// flash in order, a fact shown whole in the text window (its title and
// text; the memory window has closed), the key table.
struct MemoryKeyOutcome {
  std::vector<std::string> flashes;
  std::optional<std::pair<std::string, std::string>> whole;
  bool key_table = false;
};

// Every key while the window is open.
[[nodiscard]] MemoryKeyOutcome memory_window_keys(MemoryPart& memory, KeyEvent key);

// The window's frame rows (the form instead of the list while it is open),
// or the one row asking for a larger window. False while it is closed.
[[nodiscard]] bool push_memory_window(MemoryPart& memory, const ScreenState& screen,
                                      std::vector<std::string>& rows, std::size_t first_row);

// The form (tui/memory/form.cpp).
[[nodiscard]] FactForm new_fact_form(std::uint8_t scope);
[[nodiscard]] FactForm fill_fact_form(std::uint8_t scope, std::string_view key,
                                      std::uint32_t revision, std::string_view text,
                                      std::string_view source);
void fact_form_keys(MemoryPart& memory, KeyEvent key);
// A paste into the form: its first line into the focused text field, none
// while a save is under way or on the scope row.
void paste_into_fact_form(FactForm& form, std::string_view text);
// The form's rows; `rows_left` is what the frame leaves for windows.
void push_fact_form(MemoryWindow& w, const ScreenState& screen, std::size_t rows_left,
                    std::size_t first_row, std::vector<std::string>& rows);
// A save's outcome while the form waits for it: false when no form was
// saving (the outcome is only to be reported). `flash` gets the message of a
// save that succeeded.
[[nodiscard]] bool take_form_outcome(MemoryWindow& w, const core::memory::EditOutcome& outcome,
                                     std::optional<std::string>& flash);

}  // namespace vx::tui
