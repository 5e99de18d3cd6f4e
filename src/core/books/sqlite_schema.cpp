// Table lookup in sqlite_schema and the small CREATE TABLE column reader.
#include "core/books/sqlite_schema.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "core/books/sqlite_record.h"
#include "json/json.h"
#include "platform/check.h"
#include "platform/text/text.h"
#include "platform/text/unicode_space.h"
#include "platform/text/utf8.h"

namespace vx::core::books {
namespace {

// Cuts the column list at top-level commas; quotes and brackets hide their commas.
std::vector<std::string_view> cut_definitions(std::string_view list) {
  std::vector<std::string_view> out;
  size_t depth = 0, from = 0;
  char quote = 0;
  for (size_t i = 0; i < list.size(); ++i) {
    const char c = list[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'' || c == '`') {
      quote = c;
    } else if (c == '[') {
      quote = ']';
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      if (depth) --depth;
    } else if (c == ',' && depth == 0) {
      out.push_back(list.substr(from, i - from));
      from = i + 1;
    }
  }
  out.push_back(list.substr(from));
  return out;
}

// Drops "--" comments line by line, then trims.
std::string clean_definition(std::string_view def) {
  std::string joined;
  size_t at = 0;
  while (at <= def.size()) {
    size_t nl = def.find('\n', at);
    std::string_view line = def.substr(at, nl == std::string_view::npos ? def.npos : nl - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (size_t dash = line.find("--"); dash != line.npos) line = line.substr(0, dash);
    if (at) joined += '\n';
    joined += line;
    if (nl == std::string_view::npos) break;
    at = nl + 1;
  }
  return std::string(platform::trim_unicode_space(joined));
}

std::vector<std::string_view> split_white(std::string_view s) {
  std::vector<std::string_view> words;
  size_t i = 0, start = std::string_view::npos;
  while (i < s.size()) {
    size_t at = i;
    const char32_t cp = platform::decode_utf8_lenient(s, i);
    if (platform::is_unicode_space(cp)) {
      if (start != std::string_view::npos) words.push_back(s.substr(start, at - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = at;
    }
  }
  if (start != std::string_view::npos) words.push_back(s.substr(start));
  return words;
}

std::string column_name(std::string_view def) {
  const char open = def.front();
  if (open == '"' || open == '\'' || open == '`' || open == '[') {
    const char close = open == '[' ? ']' : open;
    const size_t end = def.find(close, 1);
    return std::string(def.substr(1, end == def.npos ? def.npos : end - 1));
  }
  size_t i = 0;
  while (i < def.size()) {
    size_t at = i;
    const char32_t cp = platform::decode_utf8_lenient(def, i);
    if (cp == '(' || platform::is_unicode_space(cp)) return std::string(def.substr(0, at));
  }
  return std::string(def);
}

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// The visited rows of sqlite_schema: type, name, rootpage, sql.
struct SchemaHit {
  int64_t root = 0;
  std::string sql;
};

}  // namespace

std::expected<TableInfo, std::string> parse_create_table(std::string_view sql) {
  const size_t open = sql.find('('), close = sql.rfind(')');
  if (open == sql.npos || close == sql.npos || close < open)
    return std::unexpected(std::string("a table without columns"));
  TableInfo info;
  for (std::string_view raw : cut_definitions(sql.substr(open + 1, close - open - 1))) {
    const std::string def = clean_definition(raw);
    if (def.empty()) continue;
    const std::string upper = ascii_upper(def);
    const auto words = split_white(upper);
    static constexpr std::string_view kConstraints[] = {"CONSTRAINT", "PRIMARY", "UNIQUE", "CHECK",
                                                        "FOREIGN"};
    if (!words.empty() && std::find(std::begin(kConstraints), std::end(kConstraints), words[0]) !=
                              std::end(kConstraints))
      continue;
    if (words.size() >= 2 && words[1] == "INTEGER" && upper.find("PRIMARY KEY") != upper.npos &&
        upper.find("DESC") == upper.npos)
      info.rowid_alias = info.columns.size();
    info.columns.push_back(column_name(def));
  }
  return info;
}

std::expected<TableInfo, std::string> sqlite_parse_schema(const SqliteFile& file,
                                                          std::string_view table) {
  TableWalk walk(file);
  const WantedColumns wanted{{0, 1, 3, 4}, false, 0};
  std::optional<SchemaHit> hit;
  auto row = [&](int64_t, std::vector<SqlValue>& v) -> WalkResult {
    if (sql_value_text(v[0]) != "table" ||
        !platform::eq_ignore_ascii_case(sql_value_text(v[1]), table))
      return WalkAnswer::GoOn;
    hit = SchemaHit{sql_value_integer(v[2], 0), sql_value_text(v[3])};
    return WalkAnswer::Stop;
  };
  VX_TRY(walk_table(walk, "sqlite_schema", 1, 0, [&](TableWalk& w, size_t h, uint32_t cells) {
    return visit_leaf_rows(w, h, cells, wanted, row);
  }));
  if (!hit) return std::unexpected(fmt::format("no table `{}`", table));
  if (hit->root < 0 || hit->root > int64_t{UINT32_MAX})
    return std::unexpected(fmt::format("table `{}`: a bad root page", table));
  TableInfo info = VX_TRY(parse_create_table(hit->sql));
  info.name = std::string(table);
  info.root_page = static_cast<uint32_t>(hit->root);
  return info;
}

std::expected<uint64_t, std::string> find_column(const TableInfo& table, std::string_view column) {
  for (size_t i = 0; i < table.columns.size(); ++i)
    if (platform::eq_ignore_ascii_case(table.columns[i], column)) return i;
  return std::unexpected(
      fmt::format("table `{}` has no `{}`: not a mirrath book", table.name, column));
}

std::expected<std::vector<std::pair<std::string, std::string>>, std::string> read_meta_table(
    const SqliteFile& file) {
  const TableInfo meta = VX_TRY(sqlite_parse_schema(file, "meta"));
  TableWalk walk(file);
  const WantedColumns wanted{{0, 1}, meta.rowid_alias.has_value(), meta.rowid_alias.value_or(0)};
  std::vector<std::pair<std::string, std::string>> rows;
  auto row = [&](int64_t, std::vector<SqlValue>& v) -> WalkResult {
    std::string value = sql_value_text(v[1]);
    json::JsonCursor c(value);
    while (c.pos < value.size() &&
           std::string_view(" \t\n\r").find(value[c.pos]) != std::string_view::npos)
      ++c.pos;
    if (c.pos < value.size() && value[c.pos] == '"') {
      if (auto s = json::read_json_string_token(c)) value = std::move(*s);
    }
    rows.emplace_back(sql_value_text(v[0]), std::move(value));
    return WalkAnswer::GoOn;
  };
  VX_TRY(walk_table(walk, "meta", meta.root_page, 0, [&](TableWalk& w, size_t h, uint32_t cells) {
    return visit_leaf_rows(w, h, cells, wanted, row);
  }));
  return rows;
}

}  // namespace vx::core::books
