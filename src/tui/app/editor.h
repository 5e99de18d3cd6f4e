// The input line's editor: keys and pastes applied to the text and cursor,
// history browsing, and large pastes folded into numbered markers.
#pragma once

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

// Replaces the whole line; the cursor goes to its end.
void set_input_text(App& app, std::string text);

// Pastes of this many lines or bytes, or more, are folded.
inline constexpr std::size_t kFoldLines = 8;
inline constexpr std::size_t kFoldBytes = 1000;

}  // namespace vx::tui
