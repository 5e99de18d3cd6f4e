// The input line's functions that layers below it call back: starting a
// turn with a message (the schedules, the ultra cycle, the peers' letters, a
// new sign-in), and the command menu's shared pieces that its path and session
// lists use. Declared here, in a header with no source file of its own, so
// that no module below includes the one that defines them (the linker joins
// the calls).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tui/app/state.h"

namespace vx::tui {

// Enter on the input line: a message for the model, sent at once when no
// turn runs and nothing is queued, else queued behind the running turn.
[[nodiscard]] CommandOutcome submit_input(App& app, std::string text, platform::MonoTime now);

// The person's message rows: "▌ " and the text, one row per line.
void write_message_block(App& app, std::string_view text);

// Resets the per-turn state, puts the App to work and builds the request.
[[nodiscard]] TurnRequest begin_turn_state(App& app, std::string message,
                                           std::vector<core::Attachment> attachments,
                                           platform::MonoTime now);

// The person's message as a turn (submit_turn), framed for the ultra cycle when the cycle is
// at rest.
[[nodiscard]] CommandOutcome submit_framed_message(App& app, std::string message,
                                                   std::vector<core::Attachment> attachments,
                                                   platform::MonoTime now);

// Refilters the menu from the input line.
void command_menu(App& app);

// Sets the line, cursor at its end, and ends history browsing; pastes stay.
void replace_input_text(App& app, std::string text);

// One menu row: "› " or two spaces, the prefix and name, the description
// from column 15 (or after the name), cut to the width.
void menu_row(const App& app, std::string& row, std::string_view prefix, std::string_view name,
              std::string_view description, std::string_view source, bool selected);

}  // namespace vx::tui
