// The books window's record: its tree of rows and what the books worker last
// said (tui/books/window.h has its keys and drawing).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/clock.h"
#include "tui/books/state.h"

namespace vx::tui {

enum class BooksRowKind : std::uint8_t { Collection = 0, Series = 1, Book = 2 };

// One row of the tree. The rows are in display order: a group is followed directly by its
// descendants, which end at `subtree_end`.
struct BooksRow {
  bool has_parent = false;
  std::size_t parent = 0;
  std::string name;        // a book's on-list key; empty for a group
  std::string base_label;  // terminal-safe
  std::string display_label;
  const char* mark = "[ ] ";
  std::size_t depth = 0;
  std::size_t subtree_end = 0;  // groups only
  bool expanded = false;        // groups only
  bool chosen = false;          // books only
  BooksRowKind kind = BooksRowKind::Book;
};

enum class BooksWord : std::uint8_t { Ready, Reading, Applying, Error };

struct BooksWindow {
  // The service's name: in the title until a shelf path is known, and in the notice of an
  // apply that turns every book off.
  std::string library = "mirrath";
  std::vector<BooksRow> rows;
  std::vector<std::size_t> visible;  // positions in rows, in order
  std::vector<std::string> on;       // as the service last reported it
  std::string count_label;
  std::string title;
  std::optional<std::string> shelf_path;
  BooksWord word = BooksWord::Ready;
  std::string error;        // terminal-safe; meant while word is Error
  std::string online_note;  // terminal-safe; why the listing has no online library
  std::optional<std::string> prompt;
  std::string prompt_line;
  // Hands a request with its read generation to the books worker; false when it could not be
  // started. Empty: requests change nothing.
  std::function<bool(std::uint64_t, BooksRequest)> entry;
  // Starts the warm-up of the books that are on ("vexmoor-books").
  std::function<void()> refresh;
  std::uint64_t generation = 0;
  std::uint64_t applies = 0;
  std::uint64_t apply_mark = 0;
  std::size_t selected = 0;  // in visible
  std::size_t top = 0;
  std::size_t page = 1;
  bool open = false;
  bool has_groups = false;
  bool loaded = false;
  bool read_pending = false;
};

}  // namespace vx::tui
