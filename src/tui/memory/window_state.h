// The memory window's record: the listed facts and the open form
// (tui/memory/window.h has its keys and drawing).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tui/input/text_field.h"

namespace vx::tui {

// One fact as listed.
struct MemoryRow {
  std::string key;         // terminal-safe
  std::string stored_key;  // as stored: the key the service is asked about
  std::string text;        // one line, terminal-safe
  std::string meta;        // "project · rev 3 · 2h ago · source person", terminal-safe
  std::string search;      // lower case: key, text and source
  std::int64_t at = 0;
  std::uint32_t revision = 0;
  std::uint8_t scope = 0;  // 0 project, 1 global
};

// The form of a new fact, or of a stored one (its base). While saving it
// waits for the service's outcome with the form still open.
struct FactForm {
  struct Base {
    std::string key;
    std::uint8_t scope = 0;
    std::uint32_t revision = 0;
  };
  TextField key{{}, 0, 100};
  TextField text{{}, 0, 600};
  TextField source{{}, 0, 240};
  std::string status;
  std::string title;
  std::optional<Base> base;
  std::optional<std::uint32_t> overwrite;  // the revision of the fact saved over
  std::size_t text_rows = 4;
  std::size_t hint_rows = 3;
  std::uint8_t scope = 0;
  bool saving = false;
  std::uint8_t focus = 0;  // 0 key, 1 text, 2 source, 3 scope
};

struct MemoryWindow {
  std::vector<MemoryRow> rows;
  std::vector<std::size_t> visible;  // positions in rows
  std::string filter;                // lower case
  std::string count_label;
  bool loaded = false;
  std::string unreadable;  // why a store that is there did not read; empty when all read
  bool open = false;
  std::size_t selected = 0;  // in visible
  std::size_t top = 0;
  std::size_t page = 1;
  std::optional<std::pair<std::uint8_t, std::string>> reselect;
  // The delete question: its row (in rows) and focus, 0 "cancel", 1
  // "delete", 2 no question.
  std::size_t question_row = 0;
  std::uint8_t question_focus = 2;
  std::optional<FactForm> form;
  // The terminal cursor in the form's focused field: frame row and column.
  std::optional<std::pair<std::size_t, std::size_t>> cursor;
};

}  // namespace vx::tui
