// Small texts of the git area: a git text wrapped as the system's note for
// the model, the words `/ship` takes, and git output cut into trimmed lines.
#pragma once

#include <cstddef>
#include <cstdint>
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

// Where to cut `text` so that at most `limit` bytes stay: on a character
// boundary, then just after the last line feed before it when there is one.
[[nodiscard]] std::size_t cut_at_line(std::string_view text, std::size_t limit);

// An unsigned decimal count as git prints it (one leading "+" allowed); 0
// for anything else.
[[nodiscard]] std::uint32_t read_count(std::string_view text);

// Lines at line feeds as views into `text`; empty lines kept, none after a
// final line feed.
[[nodiscard]] std::vector<std::string_view> lines_of(std::string_view text);

// Lines at line feeds (a carriage return before one belongs to the end), each
// trimmed; empty lines kept, none after a final line feed.
[[nodiscard]] std::vector<std::string> trimmed_lines(std::string_view text);

}  // namespace vx::core::git
