// What travels between the books window and the books worker: the requests the window
// sends with its read generation, and the books events the worker answers with. The
// window itself is tui/books/window.h.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace vx::tui {

// Lists the shelf and the online libraries.
struct BooksRead {};
// Turns exactly these books on for the project.
struct BooksApply {
  std::vector<std::string> names;
};
// Sets the shelf to a path ("off": none).
struct BooksSetShelf {
  std::string path;
};
using BooksRequest = std::variant<BooksRead, BooksApply, BooksSetShelf>;

// One book of a listing as the service reports it. `name` is the on-list key.
struct ShelfEntry {
  std::string name, title, collection;
  std::uint64_t documents = 0;  // 0: the service has no count
  bool operator==(const ShelfEntry&) const = default;
};

struct ShelfListing {
  std::vector<ShelfEntry> entries;
  std::vector<std::string> on;  // the names the service has on for the project
  std::string online_note = {};  // why no online library is listed; empty when they are
};

struct BooksEvent;
// Every event of a Read travels inside one of these with the Read's generation.
struct BooksTagged {
  std::uint64_t generation = 0;
  std::shared_ptr<const BooksEvent> inner;
};
// The local shelf alone, before the online libraries are asked.
struct BooksListing {
  ShelfListing listing;
};
// The whole listing, or the sentence saying why there is none.
struct BooksFinalListing {
  std::expected<ShelfListing, std::string> listing;
};
struct BooksApplied {
  // The new on-list and the note for the model.
  std::expected<std::pair<std::vector<std::string>, std::string>, std::string> answer;
};
struct BooksShelfSet {
  std::expected<std::string, std::string> message;
};
struct BooksShelfPath {
  std::optional<std::string> path;
};

struct BooksEvent {
  std::variant<BooksTagged, BooksListing, BooksFinalListing, BooksApplied, BooksShelfSet,
               BooksShelfPath>
      what;
};

}  // namespace vx::tui
