// The argument hint table: the words a slash command accepts next, with a
// line each, in two levels ("limit" of /goal, then "turns"). It only
// suggests; each command's handler decides what it takes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace vx::tui {

struct HintSubWord {
  std::string_view word;
  std::string_view description;  // English
};

struct HintWord {
  std::string_view word;
  std::string_view description;  // English
  std::vector<HintSubWord> subs;
};

struct HintRow {
  std::string_view command;  // without the slash
  std::vector<HintWord> words;
};

// The table's 35 rows, sorted by command word.
[[nodiscard]] std::span<const HintRow> arg_hint_rows();

// The row of the command, by its exact word; none when it has no hints.
[[nodiscard]] std::optional<std::size_t> arg_hint_row(std::string_view command);

// A shown hint's id: the row in the low 16 bits, the word in bits 16 to 31;
// a second-level word has all ones there, its parent in bits 40 to 47 and
// its own index in bits 32 to 39.
[[nodiscard]] std::uint64_t arg_hint_id(std::size_t row, std::size_t word);
[[nodiscard]] std::uint64_t arg_hint_sub_id(std::size_t row, std::size_t parent, std::size_t sub);

// The word and English description a hint id names; empty texts for an id
// the table does not hold.
[[nodiscard]] std::pair<std::string_view, std::string_view> arg_hint_item(std::uint64_t id);

// A word whose first character is an ASCII capital names what to type
// ("N", "TEXT"); it is shown but never written into the line.
[[nodiscard]] bool is_placeholder_word(std::string_view word);

}  // namespace vx::tui
