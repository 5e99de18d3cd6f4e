// The books window over the App with a recording books entry: the tree built from listings
// (collections, series, document counts, books not on the shelf), the choice that waits for
// Enter, the events of abandoned reads dropped, the shelf prompt, and the drawn rows.
#include "tui/books/window.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/env.h"
#include "tui/app/keys.h"
#include "tui/app/state.h"
#include "tui/commands/books_command.h"
#include "tui/commands/dispatch.h"
#include "tui/render_theme.h"

namespace vx::tui {
namespace VX_UNITY_ID {

using platform::MonoTime;

struct BooksApp {
  App app;
  std::vector<std::pair<std::uint64_t, BooksRequest>> sent;
  BooksApp() : app(make()) {
    app.books = new_books_window("mirrath");
    app.books->entry = [this](std::uint64_t generation, BooksRequest r) {
      sent.emplace_back(generation, std::move(r));
      return true;
    };
  }
  static App make() {
    platform::PairListEnv lookup(std::vector<platform::EnvPair>{{"NO_COLOR", "1"}});
    App app = new_app(AppOptions{}, lookup);
    app.screen.columns = app.screen.content_width = 60;
    app.screen.rows = 30;
    return app;
  }
  BooksWindow& w() { return *app.books; }
  std::string notices() {
    std::string text;
    for (const auto& row : app.transcript.pending_rows) text += row + "\n";
    app.transcript.pending_rows.clear();
    return text;
  }
  void press(std::initializer_list<KeyEvent> keys) {
    for (KeyEvent k : keys) EXPECT_TRUE(handle_key(app, k, MonoTime{}));
  }
  AppAction event(BooksEvent e) { return on_books_event(app, e, MonoTime{}); }
  // An event of the last read.
  AppAction read_event(BooksEvent e) {
    return event({BooksTagged{w().generation, std::make_shared<const BooksEvent>(std::move(e))}});
  }
  void open_with(std::vector<ShelfEntry> entries, std::vector<std::string> on) {
    ASSERT_TRUE(run_slash_command(app, "/books", MonoTime{}));
    (void)read_event({BooksFinalListing{ShelfListing{std::move(entries), std::move(on)}}});
  }
  // The visible rows: indent, fold marker, mark and label; "›" on the selected one.
  std::string tree() {
    std::string out;
    for (std::size_t i = 0; i < w().visible.size(); ++i) {
      const BooksRow& r = w().rows[w().visible[i]];
      out += i == w().selected ? "›" : " ";
      out += std::string(2 * r.depth, ' ');
      if (r.kind != BooksRowKind::Book) out += r.expanded ? "▾" : "▸";
      out += r.mark;
      out += r.display_label + "\n";
    }
    return out;
  }
};

const KeyEvent kSpace = char_key(' ');
const KeyEvent kEnter = make_key(KeyKind::Enter);
const KeyEvent kDown = make_key(KeyKind::Down);
const KeyEvent kLeft = make_key(KeyKind::Left);
const KeyEvent kRight = make_key(KeyKind::Right);

std::vector<ShelfEntry> guide_shelf() {
  return {{"g1", "Guide \u2014 Part 1", "", 0},
          {"notes", "Notes \u2014 Part 1", "", 0},
          {"g2", " Guide \u2014  Part 2 ", "", 12},
          {"l1", "One", "Lib", 0},
          {"l2", "Two", "Lib", 0},
          {"l3", "Three", "Lib", 0},
          {"l4", "Four", "Lib", 0},
          {"l5", "Five\x1b[31m", "Lib", 0}};
}

TEST(BooksWindow, TreeOfSeriesCollectionsAndCounts) {
  BooksApp b;
  b.open_with(guide_shelf(), {"l1", "l3"});
  ASSERT_EQ(b.sent.size(), 1u);
  EXPECT_EQ(b.sent[0].first, 1u);
  EXPECT_TRUE(std::holds_alternative<BooksRead>(b.sent[0].second));
  // Two books of one series make a series row; a single "Notes — Part 1" stays whole. The
  // collection with chosen books is open; an escape in a title is shown, not sent.
  EXPECT_EQ(b.tree(),
            "›▸[ ] Guide · Part 1, Part 2\n"
            " [ ] Notes \u2014 Part 1\n"
            " ▾[-] Lib · 2 of 5 on\n"
            "   [x] One\n"
            "   [ ] Two\n"
            "   [x] Three\n"
            "   [ ] Four\n"
            "   [ ] Five^[[31m\n");
  EXPECT_EQ(b.w().count_label, "2 of 8 on");
  b.press({kRight});
  EXPECT_EQ(b.tree().find("›▾[ ] Guide · Part 1, Part 2\n"
                          "   [ ] Part 1\n"
                          "   [ ] Part 2 · 12 docs\n"
                          " [ ] Notes"),
            0u);

  // Space on the partly chosen collection: all on, then all off; nothing is sent.
  b.press({kDown, kDown, kDown, kDown});
  EXPECT_EQ(b.w().rows[b.w().visible[b.w().selected]].base_label, "Lib");
  b.press({kSpace});
  EXPECT_STREQ(b.w().rows[b.w().visible[b.w().selected]].mark, "[x] ");
  EXPECT_EQ(b.w().rows[b.w().visible[b.w().selected]].display_label, "Lib · 5 of 5 on");
  b.press({kSpace});
  EXPECT_STREQ(b.w().rows[b.w().visible[b.w().selected]].mark, "[ ] ");
  EXPECT_EQ(b.w().rows[b.w().visible[b.w().selected]].display_label, "Lib · 5");
  EXPECT_EQ(b.sent.size(), 1u);

  // Enter with nothing chosen sends an empty choice; Space while it applies does nothing.
  b.press({kEnter});
  ASSERT_EQ(b.sent.size(), 2u);
  EXPECT_TRUE(std::get<BooksApply>(b.sent[1].second).names.empty());
  b.press({kSpace, kEnter});
  EXPECT_EQ(b.sent.size(), 2u);
  EXPECT_STREQ(b.w().rows[b.w().visible[b.w().selected]].mark, "[ ] ");

  const AppAction act = b.event(
      {BooksApplied{std::pair{std::vector<std::string>{}, std::string("<note>off</note>")}}});
  ASSERT_TRUE(std::holds_alternative<ActWorker>(act));
  EXPECT_EQ(std::get<ActWorker>(act).command.kind, core::WorkerCommandKind::AddNote);
  EXPECT_EQ(std::get<ActWorker>(act).command.text, "<note>off</note>");
  EXPECT_NE(b.notices().find("books: every book of `mirrath` is off"), std::string::npos);
  EXPECT_FALSE(b.w().open);
}

TEST(BooksWindow, AppliedNoticeNamesSeriesBooksAndClosesTheWindow) {
  BooksApp b;
  b.open_with(guide_shelf(), {});
  b.press({kRight, kDown, kSpace, kDown, kDown, kSpace, kEnter});
  ASSERT_EQ(b.sent.size(), 2u);
  const std::vector<std::string> chosen = {"g1", "notes"};
  EXPECT_EQ(std::get<BooksApply>(b.sent[1].second).names, chosen);
  EXPECT_EQ(b.w().word, BooksWord::Applying);
  // No shelf change while the choice is applied.
  EXPECT_FALSE(request_books_shelf(b.w(), "/x"));
  const AppAction act = b.event(
      {BooksApplied{std::pair{std::vector<std::string>{"g1", "notes", "gone"}, std::string("n")}}});
  EXPECT_TRUE(std::holds_alternative<ActWorker>(act));
  EXPECT_NE(b.notices().find("books on: Guide \u2014 Part 1, Notes \u2014 Part 1, gone"),
            std::string::npos);
  EXPECT_FALSE(b.w().open);
  EXPECT_EQ(b.w().word, BooksWord::Ready);

  // A failed write keeps the window and the choice, and says why.
  ASSERT_TRUE(run_slash_command(b.app, "/books", MonoTime{}));
  EXPECT_EQ(b.sent.size(), 2u);  // loaded: no new read
  b.press({kEnter});
  const AppAction failed =
      b.event({BooksApplied{std::unexpected(std::string("books.toml: busy"))}});
  EXPECT_TRUE(std::holds_alternative<ActNothing>(failed));
  EXPECT_EQ(b.app.screen.flash, "books: books.toml: busy");
  EXPECT_EQ(b.w().error, "books.toml: busy");
  EXPECT_TRUE(b.w().open);
}

TEST(BooksWindow, ListingsKeepChoicesGroupsAndDropOldReads) {
  BooksApp b;
  ASSERT_TRUE(run_slash_command(b.app, "/books", MonoTime{}));
  EXPECT_EQ(b.w().word, BooksWord::Reading);
  // Enter while reading does nothing.
  b.press({kEnter});
  EXPECT_EQ(b.sent.size(), 1u);
  (void)b.read_event({BooksShelfPath{std::string("/srv/shelf")}});
  EXPECT_EQ(b.w().title, "books · /srv/shelf");
  (void)b.read_event({BooksListing{ShelfListing{{{"a", "Alpha", "", 0}}, {"a", "web-x"}}}});
  EXPECT_EQ(b.tree(),
            "›[x] Alpha\n"
            " ▾[x] not listed yet · 1 of 1 on\n"
            "   [x] web-x\n");
  // A choice made before the final listing survives it, and the group of missing books
  // keeps its (closed) state under its new name.
  b.press({kSpace, kDown, kLeft});
  const std::vector<ShelfEntry> final = {{"a", "Alpha", "", 0}, {"web-y", "Why", "mirrath", 0}};
  (void)b.event({BooksTagged{b.w().generation - 1, std::make_shared<const BooksEvent>(BooksEvent{
                                                       BooksFinalListing{ShelfListing{{}, {}}}})}});
  EXPECT_TRUE(b.w().read_pending);  // an older read's listing changes nothing
  (void)b.read_event({BooksFinalListing{ShelfListing{final, {"a", "web-x"}}}});
  EXPECT_FALSE(b.w().read_pending);
  EXPECT_EQ(b.tree(),
            " [ ] Alpha\n"
            " ▸[ ] mirrath · 1\n"
            "›▸[x] not on the shelf · 1 of 1 on\n");

  // Left on a book goes to its group; Right opens a closed group and then enters it.
  b.press({kRight, kRight});
  EXPECT_EQ(b.w().rows[b.w().visible[b.w().selected]].name, "web-x");
  b.press({kLeft});
  EXPECT_EQ(b.w().rows[b.w().visible[b.w().selected]].base_label, "not on the shelf");

  // A read's error keeps the rows and shows in the footer and a flash.
  b.press({make_key(KeyKind::Home), char_key('r')});
  ASSERT_EQ(b.sent.size(), 2u);
  (void)b.read_event({BooksFinalListing{std::unexpected(std::string("no shelf is set"))}});
  EXPECT_EQ(b.app.screen.flash, "books: no shelf is set");
  EXPECT_EQ(b.w().rows.size(), 5u);
}

TEST(BooksWindow, ShelfPromptAndShelfCommand) {
  BooksApp b;
  const std::string usage =
      "`/books` \u2014 mirrath's books: Space turns one on or off, Enter applies \u00b7 `/books "
      "shelf PATH` \u2014 where the shelf is (`off` \u2014 none)";
  for (const char* args : {"shelf", "shelf   ", "shelves /x", "open"}) {
    (void)books_command(b.app, args);
    EXPECT_NE(b.notices().find(usage), std::string::npos) << args;
  }
  (void)books_command(b.app, "  shelf  /srv/my books  ");
  ASSERT_EQ(b.sent.size(), 1u);
  EXPECT_EQ(std::get<BooksSetShelf>(b.sent[0].second).path, "/srv/my books");
  (void)books_command(b.app, "shelf off");  // refused: the change is under way
  EXPECT_NE(b.notices().find("books: wait for the current change before setting the shelf"),
            std::string::npos);
  EXPECT_EQ(b.sent.size(), 1u);
  (void)b.event({BooksShelfSet{std::string("books: the shelf is /srv/my books")}});
  EXPECT_NE(b.notices().find("books: the shelf is /srv/my books"), std::string::npos);
  EXPECT_EQ(b.sent.size(), 1u);  // the window is closed: nothing is read

  ASSERT_TRUE(run_slash_command(b.app, "/books", MonoTime{}));
  (void)b.read_event({BooksShelfPath{std::string("/old")}});
  (void)b.read_event({BooksFinalListing{ShelfListing{{{"a", "Alpha", "", 0}}, {}}}});
  ASSERT_EQ(b.sent.size(), 2u);
  // `s` holds the current path; a blank text only closes the prompt.
  b.press({char_key('s')});
  EXPECT_EQ(b.w().prompt_line, "shelf: /old▏");
  b.press({char_key('u', kCtrl), char_key(' '), char_key('\x7f'), kEnter});
  EXPECT_FALSE(b.w().prompt);
  EXPECT_EQ(b.sent.size(), 2u);
  b.press({char_key('s'), make_key(KeyKind::Backspace), char_key('d'), kEnter});
  ASSERT_EQ(b.sent.size(), 3u);
  EXPECT_EQ(std::get<BooksSetShelf>(b.sent[2].second).path, "/old");
  EXPECT_TRUE(b.w().rows.empty());
  (void)b.event({BooksShelfSet{std::unexpected(std::string("/old: no such directory"))}});
  EXPECT_EQ(b.app.screen.flash, "books: /old: no such directory");
  // The refused shelf leaves the old one: its books are read again, the refusal stays said.
  ASSERT_EQ(b.sent.size(), 4u);
  EXPECT_TRUE(std::holds_alternative<BooksRead>(b.sent[3].second));
  (void)b.read_event({BooksFinalListing{ShelfListing{{{"a", "Alpha", "", 0}}, {}}}});
  EXPECT_EQ(b.tree(), "›[ ] Alpha\n");
  EXPECT_EQ(b.w().word, BooksWord::Error);
  EXPECT_EQ(b.w().error, "/old: no such directory");
  b.press({char_key('s'), kEnter});
  (void)b.event({BooksShelfSet{std::string("books: the shelf is /old")}});
  ASSERT_EQ(b.sent.size(), 6u);  // open: the shelf is read again
  EXPECT_TRUE(std::holds_alternative<BooksRead>(b.sent[5].second));

  App bare = BooksApp::make();
  (void)books_command(bare, "");
  std::string text;
  for (const auto& row : bare.transcript.pending_rows) text += row;
  EXPECT_NE(text.find("no books here: there is no configuration or data directory to keep them in"),
            std::string::npos);
}

// The window drawn from its own record and the screen alone.
TEST(BooksWindow, DrawnRows) {
  BooksWindow w = new_books_window("mirrath");
  w.entry = [](std::uint64_t, BooksRequest) { return true; };
  ScreenState screen;
  screen.theme = render_test::no_colour_theme();
  screen.columns = screen.content_width = 60;
  screen.rows = 14;  // a page of three rows: the keys take two
  open_books_view(w);
  (void)apply_books_event(
      w, {BooksTagged{w.generation, std::make_shared<const BooksEvent>(BooksEvent{
                                        BooksFinalListing{ShelfListing{guide_shelf(), {"g2"}}}})}});
  std::vector<std::string> rows;
  ASSERT_TRUE(draw_books_window(w, screen, rows, 0));
  std::string text;
  for (const auto& r : rows) text += r + "\n";
  EXPECT_EQ(text,
            "┌ books · mirrath ────────────────────────────── 1 of 8 on ┐\n"
            "│ › ▾ [-] Guide · Part 1, Part 2                           │\n"
            "│       [ ] Part 1                                         │\n"
            "│       [x] Part 2 · 12 docs                               │\n"
            "├──────────────────────────────────────────────────────────┤\n"
            "│ ↑↓ choose · →← open/fold · Space on/off · Enter apply ·  │\n"
            "│ s shelf · r read again · Esc close                       │\n"
            "└──────────────────────────────────────────────────────────┘\n");
  EXPECT_FALSE(books_window_keys(w, make_key(KeyKind::End)));
  rows.clear();
  ASSERT_TRUE(draw_books_window(w, screen, rows, 0));
  EXPECT_EQ(rows[3], "│ › ▸ [ ] Lib · 5                                          │");
  screen.rows = 10;
  rows.clear();
  ASSERT_TRUE(draw_books_window(w, screen, rows, 0));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], "books: make the window larger; Esc closes");
  EXPECT_FALSE(books_window_keys(w, make_key(KeyKind::Esc)));
  EXPECT_FALSE(draw_books_window(w, screen, rows, 0));
}

}  // namespace VX_UNITY_ID
}  // namespace vx::tui
