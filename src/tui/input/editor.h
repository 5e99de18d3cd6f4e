// The input line's editor: keys and pastes applied to the text and cursor,
// history browsing, and large pastes folded into numbered markers.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "tui/app/event.h"
#include "tui/app/state.h"

namespace vx::tui {

struct EditUnchanged {};
struct EditEdited {};
struct EditSubmit {
  std::string text;  // every paste marker expanded
};
struct EditCtrlCOnEmpty {};
struct EditCtrlDOnEmpty {};
using EditOutcome =
    std::variant<EditUnchanged, EditEdited, EditSubmit, EditCtrlCOnEmpty, EditCtrlDOnEmpty>;

[[nodiscard]] EditOutcome editor_apply(App& app, const InputEvent& event);

// The line with every paste marker replaced by its paste.
[[nodiscard]] std::string input_text_expanded(const App& app);

// Takes the line for sending: pastes expanded, kept in the history, the line
// emptied; none when it is blank.
[[nodiscard]] std::optional<std::string> take_input_text(App& app);

// Puts `older` (earlier sessions' requests, oldest first) before the
// history; a request sent twice in a row across the seam is kept once.
void merge_request_history(std::vector<std::string>& history, std::vector<std::string> older);

// Replaces the whole line; the cursor goes to its end.
void set_input_text(App& app, std::string text);

// A click at byte `offset` of the line: the cursor goes there (to the start of the character
// it falls in), and a folded paste whose marker holds that place is unfolded into its text,
// the cursor at the text's start. True when a paste was unfolded.
bool expand_paste_at(App& app, std::size_t offset);

// Appends the text as the input box shows it: terminal-safe, with invisible
// and direction marks and Unicode tags written as "<U+…>", so that what the
// model will be sent is seen in full.
void push_box_text(std::string_view text, std::string& out);

// Pastes of this many lines or bytes, or more, are folded.
inline constexpr std::size_t kFoldLines = 8;
inline constexpr std::size_t kFoldBytes = 1000;

}  // namespace vx::tui
