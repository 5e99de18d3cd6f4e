// A list of check boxes drawn inline under the cursor, for a person to pick
// entries and confirm: the keys, the frame, and the loop on the terminal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tui/term/input.h"

namespace vx::tui {

struct Checklist {
  std::vector<bool> checked;  // one per row
  std::size_t cursor = 0;
};

enum class ChecklistStep : std::uint8_t { Continue = 0, Confirm = 1, Cancel = 2 };

// One decoded key. Characters act alone whatever else is held; only c needs
// Ctrl (Ctrl+C cancels).
[[nodiscard]] ChecklistStep checklist_key(Checklist& list, const KeyEvent& key);

// What a frame shows and where the list stands on the screen.
struct ChecklistView {
  std::string title;
  std::vector<std::string> rows;
  std::string help;
  std::size_t top = 0;
  std::size_t drawn = 0;  // lines written by the last frame
};

// The next frame's bytes for a terminal of `columns` × `list_rows` list rows;
// moves `top` so the cursor shows and sets `drawn`.
[[nodiscard]] std::string checklist_frame(ChecklistView& view, const Checklist& list,
                                          std::size_t columns, std::size_t list_rows);

// Runs the list on the terminal: every row starts checked. The checked rows in
// ascending order on Enter (possibly none); none on Esc, q, Ctrl+C or the end
// of input. With no terminal to draw on, every row is answered chosen: the
// caller decides what that may remove.
struct ChecklistRun {
  bool interactive = false;  // false: there was no terminal, nothing was asked
  std::optional<std::vector<std::size_t>> chosen;
};
[[nodiscard]] ChecklistRun run_checklist(std::string title, std::vector<std::string> rows,
                                         std::string help);

}  // namespace vx::tui
