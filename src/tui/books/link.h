// The session's books as the interface reaches them: each request of the books window (a
// listing, a shelf change, a choice of books) runs on a thread of its own against the books
// service and answers with books events; the warm-up of the books that are on starts with
// the session.
#pragma once

#include <functional>
#include <memory>

#include "tui/host/turn_sink.h"

namespace vx::tools {
class BookService;
}

namespace vx::tui {

struct App;

// Without a service the App keeps no books state (the command says there is nowhere to keep
// books). `refresh` may be empty; it is called once here.
void connect_books(App& app, std::shared_ptr<tools::BookService> books,
                   std::function<void()> refresh, const std::shared_ptr<UiEvents>& ui);

}  // namespace vx::tui
