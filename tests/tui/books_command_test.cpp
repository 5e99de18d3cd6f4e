// /books over the App: the shelf change goes to the books worker once at a time, and the
// worker's answers come back as notices, flashes, and (for a choice of books) the note that
// the session worker adds to the next request.
#include "tui/app/commands/books_command.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/env.h"
#include "tui/app/state.h"

namespace vx::tui {
namespace VX_UNITY_ID {

struct BooksApp {
  App app;
  std::vector<BooksRequest> sent;
  BooksApp() : app(make()) {
    app.books.emplace();
    app.books->entry = [this](BooksRequest r) {
      sent.push_back(std::move(r));
      return true;
    };
  }
  static App make() {
    platform::PairListEnv lookup(std::vector<platform::EnvPair>{{"NO_COLOR", "1"}});
    return new_app(AppOptions{}, lookup);
  }
  std::string rows() {
    std::string text;
    for (const auto& row : app.pending_rows) text += row + "\n";
    app.pending_rows.clear();
    return text;
  }
};

TEST(BooksCommand, ShelfRequestsOneChangeAtATime) {
  BooksApp b;
  const std::string usage =
      "`/books` \u2014 mirrath's books: Space turns one on or off, Enter applies \u00b7 `/books "
      "shelf PATH` \u2014 where the shelf is (`off` \u2014 none)";
  for (const char* args : {"shelf", "shelf   ", "shelves /x", "open"}) {
    (void)books_command(b.app, args);
    EXPECT_NE(b.rows().find(usage), std::string::npos) << args;
  }
  EXPECT_TRUE(b.sent.empty());

  (void)books_command(b.app, "  shelf  /srv/my books  ");
  ASSERT_EQ(b.sent.size(), 1u);
  EXPECT_EQ(std::get<BooksSetShelf>(b.sent[0]).path, "/srv/my books");
  (void)books_command(b.app, "shelf off");
  EXPECT_NE(b.rows().find("books: wait for the current change before setting the shelf"),
            std::string::npos);
  EXPECT_EQ(b.sent.size(), 1u);

  // The answer frees the next change.
  const platform::MonoTime now{};
  (void)on_books_reply(b.app,
                       {BooksReply::What::ShelfSet, std::string("books: the shelf is X"), {}}, now);
  EXPECT_NE(b.rows().find("books: the shelf is X"), std::string::npos);
  (void)books_command(b.app, "shelf off");
  ASSERT_EQ(b.sent.size(), 2u);
  (void)on_books_reply(
      b.app,
      {BooksReply::What::ShelfSet, std::unexpected(std::string("/f: no such directory")), {}}, now);
  EXPECT_EQ(b.app.flash, "books: /f: no such directory");
  EXPECT_FALSE(b.app.books->changing_shelf);
}

TEST(BooksCommand, AppliedChoiceHandsTheNoteToTheWorker) {
  BooksApp b;
  const platform::MonoTime now{};
  b.app.books->applying = true;
  EXPECT_FALSE(request_books_shelf(b.app, "/x"));  // no shelf change while applying
  AppAction act = on_books_reply(
      b.app, {BooksReply::What::Applied, std::string("<note>on</note>"), {"alpha", "beta"}}, now);
  ASSERT_TRUE(std::holds_alternative<ActWorker>(act));
  EXPECT_EQ(std::get<ActWorker>(act).command.kind, core::WorkerCommandKind::AddNote);
  EXPECT_EQ(std::get<ActWorker>(act).command.text, "<note>on</note>");
  EXPECT_NE(b.rows().find("books on: alpha, beta"), std::string::npos);
  EXPECT_FALSE(b.app.books->applying);

  act =
      on_books_reply(b.app, {BooksReply::What::Applied, std::string("<note>off</note>"), {}}, now);
  EXPECT_TRUE(std::holds_alternative<ActWorker>(act));
  EXPECT_NE(b.rows().find("books: every book of `mirrath` is off"), std::string::npos);
  act = on_books_reply(
      b.app, {BooksReply::What::Applied, std::unexpected(std::string("books.toml: busy")), {}},
      now);
  EXPECT_TRUE(std::holds_alternative<ActNothing>(act));
  EXPECT_EQ(b.app.flash, "books: books.toml: busy");

  App bare = BooksApp::make();
  (void)books_command(bare, "shelf /x");
  std::string text;
  for (const auto& row : bare.pending_rows) text += row;
  EXPECT_NE(text.find("no books here: there is no configuration or data directory to keep them in"),
            std::string::npos);
}

}  // namespace VX_UNITY_ID
}  // namespace vx::tui
