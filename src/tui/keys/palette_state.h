// The key palette's state (Ctrl+P): every key of the key table and every
// command in one list that typing narrows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tui/term/input.h"

namespace vx::tui {

// Kind bytes beyond the key kinds: an entry that is a command.
inline constexpr std::uint8_t kPaletteSendLine = 24;
inline constexpr std::uint8_t kPaletteIntoInput = 25;

struct PaletteItem {
  std::string text;         // a command line or the key's name
  std::string description;  // English; shown translated
  std::string key_label;
  KeyEvent key;  // the key it replays, or a kind byte above
};

struct PaletteState {
  bool open = false;
  std::string title;  // empty: the palette of commands and keys
  std::string filter;
  std::vector<PaletteItem> entries;
  std::vector<std::size_t> matches;  // into entries
  std::size_t selected = 0;          // into matches
  std::size_t first_shown = 0;
  std::size_t page = 1;
};

}  // namespace vx::tui
