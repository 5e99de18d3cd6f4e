// The books command.
#include "tui/commands/books_command.h"

#include <fmt/format.h>

#include "core/lang/lang.h"
#include "platform/text/unicode_space.h"
#include "tui/transcript/rows.h"
#include "tui/commands/calls.h"
#include "tui/books/window.h"

namespace vx::tui {

CommandOutcome books_command(App& app, std::string_view args) {
  if (!app.books) {
    push_notice(app,
                core::translate(
                    "no books here: there is no configuration or data directory to keep them in"));
    return OutDone{};
  }
  args = platform::trim_unicode_space(args);
  if (args.empty()) {
    close_work_windows(app);
    open_books_view(*app.books);
    return OutDone{};
  }
  if (args.starts_with("shelf")) {
    const std::string_view rest = args.substr(5);
    const std::string_view path = platform::trim_unicode_space(rest);
    if (!path.empty() && platform::unicode_space_at(rest) > 0) {
      if (!request_books_shelf(*app.books, path))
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

}  // namespace vx::tui
