#include "tui/books_link.h"

#include "platform/thread.h"
#include "tools/book_tools.h"
#include "tui/app/state.h"

namespace vx::tui {
namespace {

// Runs on the request's own thread: a change waits for the books.toml lock (up to 10 s),
// which the interface thread never does.
BooksReply run_books_request(tools::BookService& books, const BooksRequest& request) {
  BooksReply reply;
  if (const auto* shelf = std::get_if<BooksSetShelf>(&request)) {
    reply.what = BooksReply::What::ShelfSet;
    reply.answer = books.set_books_shelf(shelf->path);
  } else {
    const auto& apply = std::get<BooksApply>(request);
    reply.what = BooksReply::What::Applied;
    reply.answer = books.books_note_for_model(apply.names);
    if (reply.answer) reply.on = apply.names;
  }
  return reply;
}

}  // namespace

void connect_books(App& app, std::shared_ptr<tools::BookService> books,
                   std::function<void()> refresh, const std::shared_ptr<UiEvents>& ui) {
  if (!books) return;
  BooksState state;
  // The thread holds the service and only a weak link to the channel: an answer that comes
  // after the interface ended is dropped.
  state.entry = [books, channel = std::weak_ptr<UiEvents>(ui)](BooksRequest request) {
    auto started = platform::Thread::start("vexmoor-bookjob", 0,
                                           [books, channel, request = std::move(request)] {
                                             BooksReply reply = run_books_request(*books, request);
                                             if (auto to = channel.lock())
                                               (void)to->send(UiEvent{std::move(reply)});
                                           });
    if (!started) return false;
    started->detach();
    return true;
  };
  state.refresh = std::move(refresh);
  app.books = std::move(state);
  if (app.books->refresh) app.books->refresh();
}

}  // namespace vx::tui
