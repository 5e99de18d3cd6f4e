// The key palette's entries, keys and window.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tui/app/action.h"
#include "tui/app/state.h"
#include "tui/commands/calls.h"

namespace vx::tui {

// Ctrl+P: the palette opens on every entry.
void open_palette(App& app);

// Narrows the matches to the filter (ASCII letters without case, in the
// name or the description) and selects the first.
void palette_refilter(PaletteState& palette);

// The keys of the open palette; the chosen entry on Enter.
[[nodiscard]] std::optional<PaletteItem> palette_key(PaletteState& palette, KeyEvent key);

// A paste while the palette is open: its first line narrows the filter as
// typing it would.
void paste_into_palette(PaletteState& palette, std::string_view text);

// Runs a chosen entry: a command line, a word into the input, or its key.
[[nodiscard]] CommandOutcome run_palette_entry(App& app, PaletteItem item, platform::MonoTime now);

// The open palette as a framed window of the bottom block.
void push_palette_window(App& app, std::vector<std::string>& rows);

// The palette's own keys, in its order, without the commands' key hints:
// (key label, English description).
[[nodiscard]] std::vector<std::pair<std::string, std::string>> palette_key_rows();

}  // namespace vx::tui
