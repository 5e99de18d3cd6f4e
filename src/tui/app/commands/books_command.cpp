// The books command and the books worker's answers.
#include "tui/app/commands/books_command.h"

#include <fmt/format.h>

#include "core/lang.h"
#include "platform/unicode_space.h"
#include "tui/app/commands/handlers.h"
#include "tui/app/rows.h"

namespace vx::tui {

CommandOutcome books_command(App& app, std::string_view args) {
  if (!app.books) {
    push_notice(app,
                core::translate(
                    "no books here: there is no configuration or data directory to keep them in"));
    return OutDone{};
  }
  args = platform::trim_unicode_space(args);
  // The window that lists the shelf is not part of this build: the word alone says so.
  if (args.empty()) return not_built_command(app, "books");
  if (args.starts_with("shelf")) {
    const std::string_view rest = args.substr(5);
    const std::string_view path = platform::trim_unicode_space(rest);
    if (!path.empty() && platform::unicode_space_at(rest) > 0) {
      if (!request_books_shelf(app, path))
        push_notice(app,
                    core::translate("books: wait for the current change before setting the shelf"));
      return OutDone{};
    }
  }
  push_notice(app, core::translate("`/books` \u2014 mirrath's books: Space turns one on or off, "
                                   "Enter applies \u00b7 `/books shelf PATH` \u2014 where the "
                                   "shelf is (`off` \u2014 none)"));
  return OutDone{};
}

bool request_books_shelf(App& app, std::string_view path) {
  if (!app.books || app.books->applying || app.books->changing_shelf || !app.books->entry)
    return false;
  if (!app.books->entry(BooksSetShelf{std::string(path)})) return false;
  app.books->changing_shelf = true;
  return true;
}

AppAction on_books_reply(App& app, BooksReply reply, platform::MonoTime now) {
  if (!app.books) return ActNothing{};
  const bool applied = reply.what == BooksReply::What::Applied;
  (applied ? app.books->applying : app.books->changing_shelf) = false;
  if (!reply.answer) {
    show_flash(app, fmt::format("books: {}", reply.answer.error()), now);
    return ActNothing{};
  }
  if (!applied) {
    push_notice(app, *reply.answer);
    return ActNothing{};
  }
  std::string names;
  for (const auto& n : reply.on) names += (names.empty() ? "" : ", ") + n;
  push_notice(app, reply.on.empty()
                       ? fmt::format("books: every book of `{}` is off", app.books->library)
                       : fmt::format("books on: {}", names));
  return ActWorker{
      core::WorkerCommand::of_text(core::WorkerCommandKind::AddNote, std::move(*reply.answer))};
}

}  // namespace vx::tui
