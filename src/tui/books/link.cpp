#include "tui/books/link.h"

#include "platform/thread.h"
#include "tools/book_tools.h"
#include "tui/app/state.h"
#include "tui/books/window.h"

namespace vx::tui {
namespace {

using Send = std::function<void(BooksEvent)>;

// The shelf's own books stand at the top of the tree; an online library sits in the
// collection of its group.
ShelfListing shelf_listing(std::vector<tools::BookService::BookSource> sources,
                           std::vector<std::string> on, std::string online_note = {}) {
  ShelfListing listing;
  listing.entries.reserve(sources.size());
  for (auto& s : sources)
    listing.entries.push_back(
        {std::move(s.name), std::move(s.title), s.kind == "shelf" ? std::string() : s.kind, 0});
  listing.on = std::move(on);
  listing.online_note = std::move(online_note);
  return listing;
}

BooksEvent tagged(std::uint64_t generation, BooksEvent inner) {
  return {BooksTagged{generation, std::make_shared<const BooksEvent>(std::move(inner))}};
}

// Runs on the request's own thread: a listing may wait on the network for the online
// libraries, and a change waits for the books.toml lock (up to 10 s), which the interface
// thread never does.
void run_books_request(tools::BookService& books, std::uint64_t generation,
                       const BooksRequest& request, const Send& send) {
  if (const auto* shelf = std::get_if<BooksSetShelf>(&request)) {
    send({BooksShelfSet{books.set_books_shelf(shelf->path)}});
  } else if (const auto* apply = std::get_if<BooksApply>(&request)) {
    auto note = books.books_note_for_model(apply->names);
    BooksApplied applied;
    if (note)
      applied.answer = std::pair{apply->names, std::move(*note)};
    else
      applied.answer = std::unexpected(std::move(note.error()));
    send({std::move(applied)});
  } else {
    send(tagged(generation, {BooksShelfPath{books.books_shelf_path()}}));
    auto listing = books.list_book_sources([&](std::vector<tools::BookService::BookSource> sources,
                                               std::vector<std::string> on) {
      send(tagged(generation, {BooksListing{shelf_listing(std::move(sources), std::move(on))}}));
    });
    BooksFinalListing final;
    if (listing)
      final.listing = shelf_listing(std::move(listing->sources), std::move(listing->on),
                                    std::move(listing->online_note));
    else
      final.listing = std::unexpected(std::move(listing.error()));
    send(tagged(generation, {std::move(final)}));
  }
}

}  // namespace

void connect_books(App& app, std::shared_ptr<tools::BookService> books,
                   std::function<void()> refresh, const std::shared_ptr<UiEvents>& ui) {
  if (!books) return;
  BooksWindow window = new_books_window("mirrath");
  // The thread holds the service and only a weak link to the channel: an answer that comes
  // after the interface ended is dropped.
  window.entry = [books, channel = std::weak_ptr<UiEvents>(ui)](std::uint64_t generation,
                                                                BooksRequest request) {
    auto started = platform::Thread::start(
        "vexmoor-bookjob", 0, [books, channel, generation, request = std::move(request)] {
          run_books_request(*books, generation, request, [&](BooksEvent event) {
            if (auto to = channel.lock()) (void)to->send(UiEvent{std::move(event)});
          });
        });
    if (!started) return false;
    started->detach();
    return true;
  };
  window.refresh = std::move(refresh);
  app.books = std::move(window);
  if (app.books->refresh) app.books->refresh();
}

}  // namespace vx::tui
