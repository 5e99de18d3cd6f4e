// Path completion in the input line: an `@` word lists the directory it
// names under the input, filtered by the name typed so far; Tab writes the
// chosen entry into the word. Listings are kept so that going back and forth
// reads no directory twice.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/dir_reader.h"

namespace vx::tui {

struct App;

// Entries a listing reads at most, the ones skipped included.
inline constexpr std::size_t kPathListBudget = 10000;

// The `@` word the cursor stands in: the byte position of its `@` and the
// text after it up to the cursor.
struct AtWord {
  std::size_t at = 0;
  std::string_view after;
};
[[nodiscard]] std::optional<AtWord> find_at_word(std::string_view text, std::size_t cursor);

// The next name worth offering, with "/" after a directory; names that are
// not UTF-8 or not safe to show are skipped. None at the end or when the
// budget is spent; every entry read lowers it.
[[nodiscard]] std::optional<std::string> next_path_entry(platform::DirReader& reader,
                                                         std::size_t& budget);

// The paths mode of the menu's refilter, for the word the cursor stands in.
void path_menu(App& app, const AtWord& word);

// Tab in the paths mode: the selected entry replaces the name in the word.
void complete_path_row(App& app);

}  // namespace vx::tui
