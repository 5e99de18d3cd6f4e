// Small texts of the git area: a git text wrapped as the system's note for
// the model, the words `/ship` takes, and git output cut into trimmed lines.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace vx::core::git {

// `<note from="vexmoor" about="git">`, the text with its trailing white space
// removed and its note tags broken (a diff or a commit message holding
// "</note>" cannot end the note early), a line feed, "</note>".
[[nodiscard]] std::string wrap_in_note(std::string_view text);

struct ShipFlags {
  bool no_ci = false;
  bool no_deploy = false;
  friend bool operator==(const ShipFlags&, const ShipFlags&) = default;
};

// "--no-ci" and "--no-deploy", each any number of times; another word is
// refused with "`/ship` does not take `WORD`".
[[nodiscard]] std::expected<ShipFlags, std::string> parse_ship_flags(std::string_view text);

// Lines at line feeds (a carriage return before one belongs to the end), each
// trimmed; empty lines kept, none after a final line feed.
[[nodiscard]] std::vector<std::string> trimmed_lines(std::string_view text);

}  // namespace vx::core::git
