// The text of `/help` without a topic: every slash command under its group,
// what the line takes besides a message, and the main keys, laid out in two
// columns for 80 columns.
#pragma once

#include <string>
#include <string_view>

namespace vx::tui {

// Appends one row: a line break, the left text after two spaces, the right
// text from column 15 (on the next line when the left text reaches past
// column 12), word-wrapped at 80 columns with its later lines indented 15.
void help_row(std::string& text, std::string_view left, std::string_view right);

// The whole text in the interface language, built afresh at each call.
[[nodiscard]] std::string help_text();

struct App;

// What `/help` shows: `help_text`, the note on Alt and line breaks, the
// session's prompt templates, and the topics `/help TOPIC` explains.
[[nodiscard]] std::string session_help_text(const App& app);

}  // namespace vx::tui
