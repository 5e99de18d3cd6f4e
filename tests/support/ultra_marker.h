// The interactive session runs in ultra mode: it frames each message the
// person sends and asks the model to end its final answer with an `ULTRA:`
// line. The scripted answers of the end-to-end tests end as a model's do.
#pragma once

#include <string>
#include <string_view>

namespace vx::test {

// The line that ends the final answer to a framed message whose task is done.
inline constexpr std::string_view kUltraDone = "ULTRA: done";
// What the session shows once it read that line.
inline constexpr std::string_view kUltraDoneNotice = "\xE2\x97\x87 ultra \xC2\xB7 done";
// What it shows when an answer lacked the line and it asks the model again.
inline constexpr std::string_view kUltraMarkerAsked =
    "\xE2\x97\x87 ultra \xC2\xB7 asking for the marker";

// The answer's text, a blank line and `ULTRA: done`.
std::string ultra_done(std::string_view text);
// The same for a text already escaped for a JSON string (a line feed is `\n`).
std::string ultra_done_escaped(std::string_view escaped_text);

}  // namespace vx::test
