// The books window (`/books`): the books of the shelf and the online libraries as a tree of
// collections, series and books, each on or off for the project; Space chooses, Enter
// applies, `s` moves the shelf. The window only sends requests to the books worker and
// applies the books events it answers with (tree.cpp). Touched only by the interface thread.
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
#include "tui/app/action.h"
#include "tui/books/state.h"
#include "tui/books/window_state.h"
#include "tui/term/input.h"

namespace vx::tui {

struct App;
struct ScreenState;

// A window for the library; closed and empty.
[[nodiscard]] BooksWindow new_books_window(std::string library);
// False also when the session has no books window.
[[nodiscard]] bool books_window_open(const std::optional<BooksWindow>& books);

// Opens the window (its opener closes the others first) and reads the shelf when nothing
// was read yet.
void open_books_view(BooksWindow& w);
// Counts and sends a request; false (nothing changed) without an entry or when it could
// not be sent.
bool send_books_request(BooksWindow& w, BooksRequest request);
// Asks for another shelf; false while an apply or another shelf change is under way.
[[nodiscard]] bool request_books_shelf(BooksWindow& w, std::string_view path);
// Every key while the window is open; true when the key table is to be shown.
[[nodiscard]] bool books_window_keys(BooksWindow& w, KeyEvent key);
// A paste while the window is open: its first line goes into the shelf
// prompt as typing would; without the prompt nothing takes it.
void paste_into_books_window(BooksWindow& w, std::string_view text);
// A click on line `line` of the window (0 its heading): the row there becomes the selected
// one, and a group's row folds or unfolds too.
void books_window_click(BooksWindow& w, std::size_t line);
void books_shelf_prompt_line(BooksWindow& w);
[[nodiscard]] std::vector<std::string> chosen_book_names(const std::vector<BooksRow>& rows);
// The window's frame rows, or the one row asking for a larger window. False while closed.
[[nodiscard]] bool draw_books_window(BooksWindow& w, const ScreenState& screen,
                                     std::vector<std::string>& rows, std::size_t first_row);
// Clamps the selection to the visible rows and keeps it in view.
void scroll_books_view(BooksWindow& w);

// ---- The tree (tree.cpp) ----

[[nodiscard]] BooksRow books_group_row(BooksRowKind kind, std::string_view label,
                                       std::size_t depth);
[[nodiscard]] BooksRow books_book_row(std::string_view name, std::string_view label,
                                      std::uint64_t documents, std::size_t depth);
// The rows of one collection's books (in order) at `depth`, under `parent` when given.
void add_collection_books(std::vector<BooksRow>& rows, const std::vector<const ShelfEntry*>& books,
                          std::size_t depth, std::optional<std::size_t> parent);
[[nodiscard]] std::vector<BooksRow> build_books_tree(const std::vector<ShelfEntry>& entries,
                                                     const std::vector<std::string>& missing,
                                                     std::string_view missing_label);
void mark_books_rows(std::vector<BooksRow>& rows);
// The marks and the count label ("{} of {} on").
void recount_books(BooksWindow& w);
void books_visible_rows(BooksWindow& w);
[[nodiscard]] std::string books_row_key(const std::vector<BooksRow>& rows, std::size_t at);
using BooksExpansion = std::unordered_map<std::string, bool>;
// Expansion (saved, else open when a book inside is chosen), marks, visible rows, count.
void refresh_books_tree(BooksWindow& w, const BooksExpansion* saved);
void rebuild_books_rows(BooksWindow& w, ShelfListing listing, bool final);

// What an event asks the App to show.
struct BooksAnswer {
  enum class Kind : std::uint8_t { Nothing, NoticeWithNote, Flash, Notice };
  Kind kind = Kind::Nothing;
  std::string text;
  std::string note;  // NoticeWithNote: for the model
};
[[nodiscard]] BooksAnswer apply_books_event(BooksWindow& w, const BooksEvent& event);
// Applies the event and shows its answer; after an apply, the note goes to the session
// worker for the next request.
[[nodiscard]] AppAction on_books_event(App& app, const BooksEvent& event, platform::MonoTime now);

}  // namespace vx::tui
