// Reading and writing books.toml.
#include "core/books/books_toml.h"

#include <fmt/format.h>

#include <algorithm>

#include "platform/check.h"
#include "platform/text/unicode_space.h"
#include "platform/text/utf8.h"

namespace vx::core::books {
namespace {

std::string unquote(std::string_view v) {
  if (v.size() < 2 || v.front() != '"' || v.back() != '"') return std::string(v);
  v = v.substr(1, v.size() - 2);
  std::string once;
  for (size_t i = 0; i < v.size(); ++i) {
    if (v[i] == '\\' && i + 1 < v.size() && v[i + 1] == '"') {
      once += '"';
      ++i;
    } else {
      once += v[i];
    }
  }
  std::string out;
  for (size_t i = 0; i < once.size(); ++i) {
    out += once[i];
    if (once[i] == '\\' && i + 1 < once.size() && once[i + 1] == '\\') ++i;
  }
  return out;
}

std::vector<std::string> book_words(std::string_view v) {
  std::vector<std::string> out;
  size_t i = 0, start = 0;
  while (i <= v.size()) {
    const size_t n = i < v.size() ? platform::unicode_space_at(v.substr(i)) : 1;
    if (n) {
      const std::string_view word = v.substr(start, i - start);
      if (is_book_name(word)) out.emplace_back(word);
      i += n;
      start = i;
    } else {
      ++i;
    }
  }
  return out;
}

std::expected<std::string, std::string> quoted(std::string_view key, std::string_view v) {
  if (std::any_of(v.begin(), v.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }))
    return std::unexpected(
        fmt::format("books.toml: the {} holds a control character, which cannot be written", key));
  std::string out;
  for (char c : v) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return fmt::format("{} = \"{}\"\n", key, out);
}

}  // namespace

bool is_book_name(std::string_view name) {
  if (name.empty() || name.size() > 200) return false;
  if (name.find_first_not_of('.') == std::string_view::npos) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_';
  });
}

BooksSettings parse_books_toml(std::string_view text) {
  BooksSettings s;
  bool in_section = false;
  size_t at = 0;
  while (at <= text.size()) {
    size_t nl = text.find('\n', at);
    if (nl == std::string_view::npos) nl = text.size();
    std::string_view line = text.substr(at, nl - at);
    at = nl + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = platform::trim_unicode_space(line);
    if (line.empty() || line.front() == '#') continue;
    if (line == "[[project]]") {
      s.projects.emplace_back();
      in_section = true;
      continue;
    }
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = platform::trim_unicode_space(line.substr(0, eq));
    std::string value = unquote(platform::trim_unicode_space(line.substr(eq + 1)));
    if (!in_section) {
      if (value.empty()) continue;
      if (key == "shelf") s.shelf = std::move(value);
      if (key == "online") s.online = std::move(value);
      continue;
    }
    ProjectBooks& p = s.projects.back();
    if (key == "path") p.path = std::move(value);
    if (key == "server") p.server = std::move(value);
    if (key == "books") p.books = book_words(value);
  }
  std::erase_if(s.projects, [](const ProjectBooks& p) { return p.path.empty(); });
  return s;
}

std::expected<std::string, std::string> write_books_toml(const BooksSettings& s) {
  std::string out =
      "# mirrath's shelf and the books on, per project (F3 \u2192 Books, /books).\n"
      "# Written by vexmoor.\n";
  if (s.shelf && platform::utf8_is_valid(*s.shelf)) out += VX_TRY(quoted("shelf", *s.shelf));
  if (s.online) out += VX_TRY(quoted("online", *s.online));
  for (const auto& p : s.projects) {
    std::string books;
    for (const auto& b : p.books) books += (books.empty() ? "" : " ") + b;
    out += "\n[[project]]\n";
    for (const auto& [key, value] : {std::pair<const char*, const std::string*>{"path", &p.path},
                                     {"server", &p.server},
                                     {"books", &books}})
      out += VX_TRY(quoted(key, *value));
  }
  return out;
}

}  // namespace vx::core::books
