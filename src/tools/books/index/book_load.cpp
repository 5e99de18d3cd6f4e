// Reading a book database into the bytes of its cache file.
#include "tools/books/index/book_load.h"

#include <charconv>
#include <filesystem>

#include "core/books/sqlite_schema.h"
#include "platform/check.h"
#include "platform/utf8.h"

namespace vx::tools::books {

using core::books::TableWalk;
using core::books::WantedColumns;

namespace {

// The first row of the key, none when absent.
const std::string* meta_value(const std::vector<std::pair<std::string, std::string>>& rows,
                              std::string_view key) {
  for (const auto& [k, v] : rows)
    if (k == key) return &v;
  return nullptr;
}

std::string fallback_slug(const std::string& dir) {
  std::string name = std::filesystem::path(dir).lexically_normal().filename().string();
  if (name.empty()) name = std::filesystem::path(dir).parent_path().filename().string();
  if (name.empty() || name == "." || name == ".." || !platform::utf8_is_valid(name)) return "book";
  return name;
}

std::expected<WantedColumns, std::string> wanted_columns(const core::books::TableInfo& table,
                                                         std::initializer_list<const char*> names,
                                                         const char* optional) {
  WantedColumns wanted{{}, table.rowid_alias.has_value(), table.rowid_alias.value_or(0)};
  for (const char* name : names)
    wanted.positions.push_back(VX_TRY(core::books::find_column(table, name)));
  if (optional)
    wanted.positions.push_back(
        core::books::find_column(table, optional).value_or(core::books::kAbsentColumn));
  return wanted;
}

}  // namespace

int64_t parse_generation(std::string_view text) {
  if (!text.empty() && text[0] == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text[0] == '-') return 0;  // one sign at most
  }
  int32_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return 0;
  return v;
}

std::expected<std::string, std::string> read_book_tables(const std::string& db_path,
                                                         const BookIdentity& identity,
                                                         const std::string& fallback_dir) {
  const core::books::SqliteFile file = VX_TRY(core::books::sqlite_open(db_path));
  const auto meta = VX_TRY(core::books::read_meta_table(file));
  BookHeader header;
  const std::string* slug = meta_value(meta, "slug");
  header.slug = slug && !slug->empty() ? *slug : fallback_slug(fallback_dir);

  const auto documents = VX_TRY(core::books::sqlite_parse_schema(file, "documents"));
  const WantedColumns doc_wanted =
      VX_TRY(wanted_columns(documents, {"rowid_", "document_id", "title", "metadata"}, "deleted"));
  DocumentRows docs;
  docs.has_deleted = doc_wanted.positions.back() != core::books::kAbsentColumn;
  {
    TableWalk walk(file);
    VX_TRY(core::books::walk_table(walk, "documents", documents.root_page, 0,
                                   [&](TableWalk& w, size_t h, uint32_t cells) {
                                     return visit_document_rows(w, doc_wanted, h, cells, docs);
                                   }));
  }
  const auto chunks = VX_TRY(core::books::sqlite_parse_schema(file, "chunks"));
  const WantedColumns chunk_wanted = VX_TRY(wanted_columns(
      chunks,
      {"source_id", "document_rowid", "build_id", "section_id", "ordinal", "kind", "flags",
       "heading_text", "heading_path", "text", "char_start", "char_end", "idents", "content_hash"},
      "alive"));
  ChunkRows rows;
  rows.rowid_map = &docs.rowid_map;
  {
    TableWalk walk(file);
    VX_TRY(core::books::walk_table(walk, "chunks", chunks.root_page, 0,
                                   [&](TableWalk& w, size_t h, uint32_t cells) {
                                     return visit_chunk_rows(w, chunk_wanted, h, cells, rows);
                                   }));
  }
  if (const auto* g = meta_value(meta, "generation")) header.generation = parse_generation(*g);
  if (const auto* n = meta_value(meta, "name")) header.name = *n;
  if (const auto* d = meta_value(meta, "description")) header.description = *d;
  return write_book_cache(header, identity, docs, rows);
}

}  // namespace vx::tools::books
