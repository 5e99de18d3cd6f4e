// The schema of a book database: a table's root page and its columns in order (with the
// rowid alias) read from the `CREATE TABLE` text in sqlite_schema, a column by name, and
// the book's `meta` key/value rows. No SQL is parsed beyond the column list.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/books/sqlite_file.h"

namespace vx::core::books {

struct TableInfo {
  std::optional<uint64_t> rowid_alias;  // the column whose value is the row's rowid
  std::string name;                     // as the caller asked for it
  std::vector<std::string> columns;     // declaration order; constraints are not columns
  uint32_t root_page = 0;
};

// The table named `table` (ASCII case ignored; views, indexes and triggers never match).
[[nodiscard]] std::expected<TableInfo, std::string> sqlite_parse_schema(const SqliteFile& file,
                                                                        std::string_view table);
// The columns and alias of a `CREATE TABLE` text: "a table without columns" when it has no
// parenthesised list.
[[nodiscard]] std::expected<TableInfo, std::string> parse_create_table(std::string_view sql);
// The column's position, or "table `T` has no `C`: not a mirrath book".
[[nodiscard]] std::expected<uint64_t, std::string> find_column(const TableInfo& table,
                                                               std::string_view column);
// The `meta` rows as (key, value) texts in rowid order, duplicates kept; a value stored as
// a JSON string literal reads as its decoded text.
[[nodiscard]] std::expected<std::vector<std::pair<std::string, std::string>>, std::string>
read_meta_table(const SqliteFile& file);

}  // namespace vx::core::books
