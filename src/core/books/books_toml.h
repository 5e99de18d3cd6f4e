// books.toml: the shelf, the online library and the books turned on per project, read
// leniently line by line and written whole by this program.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vx::core::books {

// The most books.toml may hold: a shelf and a list of books.
inline constexpr std::size_t kBooksTomlBytes = std::size_t{1} << 20;

struct ProjectBooks {
  std::string path;                // the project key: its root directory as text
  std::string server = "mirrath";  // sections of another server are kept as they are
  std::vector<std::string> books;
  bool operator==(const ProjectBooks&) const = default;
};

struct BooksSettings {
  std::vector<ProjectBooks> projects;
  std::optional<std::string> shelf;
  std::optional<std::string> online;
  bool operator==(const BooksSettings&) const = default;
};

// 1 to 200 bytes of ASCII letters, digits, "-", "." and "_", not only dots.
[[nodiscard]] bool is_book_name(std::string_view name);

// Never fails: what cannot be read is skipped.
[[nodiscard]] BooksSettings parse_books_toml(std::string_view text);
// The file text. Every value is escaped; a value holding a control character is refused,
// since a line break in it would forge lines and sections of its own.
[[nodiscard]] std::expected<std::string, std::string> write_books_toml(const BooksSettings& s);

}  // namespace vx::core::books
