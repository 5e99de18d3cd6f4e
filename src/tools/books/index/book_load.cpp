// Reading a book database into the bytes of its cache file.
#include "tools/books/index/book_load.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <functional>

#include "core/books/sqlite_schema.h"
#include "platform/check.h"
#include "platform/fd_write.h"
#include "platform/text/utf8.h"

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

// The texts of a book are copied after its index in pieces of this size.
constexpr size_t kCopyPiece = size_t{1} << 20;

std::string io_failure(const std::string& name, int err) {
  return fmt::format("{}: {}", name, std::strerror(err));
}

int write_all(int fd, std::string_view bytes) { return platform::write_all_raw(fd, bytes, -1); }

// A file in `dir` with no name, gone when closed.
std::expected<platform::UniqueFd, std::string> unnamed_file(const std::string& dir) {
  platform::UniqueFd fd(::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (fd) return fd;
  // Filesystems without unnamed files get a named one, unlinked at once.
  std::string path = dir + "/.vexmoor-book-XXXXXX";
  fd = platform::UniqueFd(::mkostemp(path.data(), O_CLOEXEC));
  if (!fd) return std::unexpected(io_failure(dir, errno));
  ::unlink(path.c_str());
  return fd;
}

// Gives `size` bytes of the file `from` at `start` to `to` a piece at a time; `to` gives an
// errno or 0.
std::expected<void, std::string> copy_spilled(int from, uint64_t start, uint64_t size,
                                              const std::string& from_name,
                                              const std::string& to_name,
                                              const std::function<int(std::string_view)>& to) {
  std::string piece(static_cast<size_t>(std::min<uint64_t>(kCopyPiece, size)), '\0');
  for (uint64_t at = 0; at < size;) {
    const ssize_t n = ::pread(from, piece.data(),
                              static_cast<size_t>(std::min<uint64_t>(kCopyPiece, size - at)),
                              static_cast<off_t>(start + at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::unexpected(io_failure(from_name, n < 0 ? errno : EIO));
    if (const int err = to(std::string_view(piece.data(), static_cast<size_t>(n))))
      return std::unexpected(io_failure(to_name, err));
    at += static_cast<uint64_t>(n);
  }
  return {};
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

std::expected<void, std::string> build_book_cache(const std::string& db_path,
                                                  const BookIdentity& identity,
                                                  const std::string& fallback_dir, int out_fd,
                                                  const std::string& spill_dir,
                                                  const std::string& out_name,
                                                  size_t term_budget) {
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
  // The texts, the chunks' entries and the term maps' runs wait in files of their own.
  const platform::UniqueFd text_fd = VX_TRY(unnamed_file(spill_dir));
  const platform::UniqueFd entry_fd = VX_TRY(unnamed_file(spill_dir));
  const platform::UniqueFd run_fd = VX_TRY(unnamed_file(spill_dir));
  TextSpill text(text_fd.get()), entries(entry_fd.get());
  TermRuns runs(run_fd.get());
  ChunkRows rows;
  rows.rowid_map = &docs.rowid_map;
  rows.text = &text;
  rows.records = &entries;
  rows.runs = &runs;
  rows.term_budget = term_budget;
  {
    TableWalk walk(file);
    VX_TRY(core::books::walk_table(walk, "chunks", chunks.root_page, 0,
                                   [&](TableWalk& w, size_t h, uint32_t cells) {
                                     return visit_chunk_rows(w, chunk_wanted, h, cells, rows);
                                   }));
  }
  if (rows.run_error) return std::unexpected(io_failure(spill_dir, rows.run_error));
  if (const int err = text.flush()) return std::unexpected(io_failure(spill_dir, err));
  if (const int err = entries.flush()) return std::unexpected(io_failure(spill_dir, err));
  if (const auto* g = meta_value(meta, "generation")) header.generation = parse_generation(*g);
  if (const auto* n = meta_value(meta, "name")) header.name = *n;
  if (const auto* d = meta_value(meta, "description")) header.description = *d;

  BookIndexWriter index(out_fd);
  index.put(book_index_start(header, docs, rows.chunks));
  const auto into_index = [&](std::string_view bytes) {
    index.put(bytes);
    return 0;
  };
  VX_TRY_VOID(copy_spilled(entry_fd.get(), 0, entries.size(), spill_dir, out_name, into_index));
  for (auto [slot, map] : {std::pair{size_t{0}, &rows.stem}, {1, &rows.word}, {2, &rows.ident}}) {
    if (runs.spilled(slot)) {
      const auto merged = runs.merge(slot, std::move(*map));
      if (!merged) return std::unexpected(io_failure(spill_dir, merged.error()));
      index.put(merged->head);
      VX_TRY_VOID(copy_spilled(run_fd.get(), merged->start, merged->size, spill_dir, out_name,
                               into_index));
      continue;
    }
    std::string section;
    freeze_term_map(std::move(*map), section);
    index.put(section);
  }
  if (const int err = index.finish(identity)) return std::unexpected(io_failure(out_name, err));
  // The texts follow the index.
  return copy_spilled(text_fd.get(), 0, text.size(), spill_dir, out_name,
                      [&](std::string_view bytes) { return write_all(out_fd, bytes); });
}

}  // namespace vx::tools::books
