// The `/` completion menu's state, held by the App: its rows, what the last
// refilter matched and the selection. Its functions are in tui/input/menu.h.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/session/resume_list.h"
#include "tui/term/input.h"

namespace vx::tui {

enum class MenuMode : std::uint8_t { Commands = 0, Arguments = 1, Paths = 2, Sessions = 3 };

// How a command row fits the typed word; the lower kinds are listed first.
enum class MatchKind : std::uint8_t {
  NamePrefix = 0,
  AliasPrefix = 1,
  NameContains = 2,
  DescriptionContains = 3,
};

struct CommandMenu {
  // (name, description): the 46 built-ins in table order, then prompt
  // templates and skills.
  std::vector<std::pair<std::string, std::string>> rows;
  // The rows shown, in shown order: command rows, or positions in `hints`.
  std::vector<std::size_t> matches;
  std::string last_input;  // the input the last refilter saw
  std::string line_copy;   // the input as Enter reads it
  std::vector<std::uint64_t> hints;  // argument hint ids (tui/input/arg_hints.h)
  std::size_t selected = 0;  // into `matches`
  std::size_t top = 0;       // the first shown position of `matches`
  std::size_t visible_rows = 6;
  bool dismissed = false;  // Esc: hidden until the input changes
  MenuMode mode = MenuMode::Commands;
  // How many templates and skills the rows were built from: a change
  // rebuilds them.
  std::size_t sources_seen = 0;

  // Path completion: the listed directory's names, sorted, a directory's
  // ending in "/"; the directory part of the `@` word last listed and where
  // it led; listings set aside by directory; the end of a turn makes them
  // stale (tools may have changed files).
  std::vector<std::string> path_entries;
  std::string path_dir;
  std::optional<std::filesystem::path> listing_path;
  std::map<std::filesystem::path, std::vector<std::string>> dir_cache;
  bool cache_stale = false;
  std::optional<std::string> current_dir;  // read once, on first use

  // The sessions mode: the project's other sessions as the worker last
  // listed them ("/resume" alone, a pin or a deletion); in the
  // sessions mode `matches` points into it.
  std::vector<core::session::ResumeListEntry> sessions;
  bool open_sessions = false;   // "/resume" alone: the list opens in the line
  // Ctrl+X on a session: the next key confirms or cancels its deletion.
  struct PendingDelete {
    std::string id;
    bool action = false;  // the "delete" button is chosen, not "cancel"
    KeyEvent key;         // the key that armed it: pressed again, it deletes
  };
  std::optional<PendingDelete> pending_delete;
  // The list was asked for while the line reads "/resume …": asked once
  // until the line leaves "/resume ", so an empty answer is not asked again
  // at every key.
  bool sessions_asked = false;

  // Where the last frame drew the menu: its first line among the frame's
  // rows (before rows were dropped off the top), and for each drawn line the
  // position in `matches` it shows (kNoMenuRow for titles, headings, markers).
  std::size_t first_line = 0;
  std::vector<std::size_t> line_rows;
};

inline constexpr std::size_t kNoMenuRow = static_cast<std::size_t>(-1);

// Notes that the menu's drawn line `line` shows `matches[position]`.
inline void note_menu_line(CommandMenu& m, std::size_t line, std::size_t position) {
  if (m.line_rows.size() < line) m.line_rows.resize(line, kNoMenuRow);
  m.line_rows.resize(line);
  m.line_rows.push_back(position);
}

}  // namespace vx::tui
