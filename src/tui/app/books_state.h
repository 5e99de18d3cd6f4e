// What the App keeps of the session's books: the entry that hands a request to the books
// worker, the warm-up it may start again, and whether a change is under way. Touched only
// by the interface thread.
#pragma once

#include <functional>
#include <string>
#include <variant>
#include <vector>

namespace vx::tui {

// Sets the shelf to a path ("off": none).
struct BooksSetShelf {
  std::string path;
};
// Turns exactly these books on for the project.
struct BooksApply {
  std::vector<std::string> names;
};
using BooksRequest = std::variant<BooksSetShelf, BooksApply>;

struct BooksState {
  std::string library = "mirrath";  // the service's display name
  // Runs the request on a thread of its own; its answer comes back as a BooksReply event.
  // False when it could not be started.
  std::function<bool(BooksRequest)> entry;
  // Starts the warm-up of the books that are on ("vexmoor-books").
  std::function<void()> refresh;
  bool changing_shelf = false;  // a shelf change was sent and has not answered
  bool applying = false;        // a choice of books was sent and has not answered
};

}  // namespace vx::tui
