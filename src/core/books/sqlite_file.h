// The read-only SQLite file layer of the books: the database header, the committed pages
// of a write-ahead log beside the file, positioned page reads and the walk of one table's
// b-tree down to its leaf pages. Nothing is ever written to the database or its log, and
// no SQLite lock is taken.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "platform/unique_fd.h"

namespace vx::core::books {

// The committed part of a write-ahead log: the newest committed copy of each page it holds.
struct WalIndex {
  std::unordered_map<uint32_t, uint64_t> frames;  // page number -> offset of its image in the log
  platform::UniqueFd log;
  uint32_t commit_size = 0;  // database size in pages at the last commit
};

// An open database, owned by the one operation that reads a book; one thread at a time.
// Dropping it closes the database file and the log.
struct SqliteFile {
  uint32_t page_size = 0;    // 512..65536
  uint32_t usable_size = 0;  // page size less the reserved bytes, at least 480
  std::optional<WalIndex> log;
  uint32_t page_count = 0;  // pages that may be read
  platform::UniqueFd file;
};

// Opens `path` read only (regular files only, never blocking on a FIFO), checks the
// header and takes over the log's committed pages. Errors are whole texts that start with
// the path.
[[nodiscard]] std::expected<SqliteFile, std::string> sqlite_open(const std::string& path);

// The committed frames of the log at `log_path`; none when the log is absent, too short,
// of another magic, or fails its header checksum.
[[nodiscard]] std::expected<std::optional<WalIndex>, std::string> read_wal_index(
    const std::string& log_path, uint32_t page_size);

// Fills `buffer` with page `n` (from the log when the log holds it). No cache: every call
// reads again.
[[nodiscard]] std::expected<void, std::string> read_page(const SqliteFile& file, uint32_t n,
                                                         std::vector<uint8_t>& buffer);

// The big-endian number at `offset`, or "a short page".
[[nodiscard]] std::expected<uint32_t, std::string> read_page_u32(std::span<const uint8_t> page,
                                                                 size_t offset);

// One column value of one row.
struct SqlBlob {
  std::string bytes;
  bool operator==(const SqlBlob&) const = default;
};
using SqlValue = std::variant<std::monostate, int64_t, double, std::string, SqlBlob>;

// Positions of the columns a visitor wants, in the order it wants them; kAbsentColumn marks
// a column the table lacks (it reads as Null). The alias column reads as the row's rowid.
inline constexpr uint64_t kAbsentColumn = ~uint64_t{0};
struct WantedColumns {
  std::vector<uint64_t> positions;
  bool has_alias = false;
  uint64_t alias = 0;
};

// The state of one walk over one table. Make a fresh one for each table read: the visited
// set is shared by the b-tree pages and the overflow chains of that table.
struct TableWalk {
  explicit TableWalk(const SqliteFile& f);
  const SqliteFile& file;
  std::vector<uint64_t> visited;
  std::vector<uint8_t> page;      // the page being walked or visited
  std::vector<uint8_t> overflow;  // the overflow pages of a payload, one after another
  std::vector<SqlValue> slots;    // one per wanted column, reused row to row
};

enum class WalkAnswer { GoOn, Stop };
using WalkResult = std::expected<WalkAnswer, std::string>;
// Called once per leaf page with the walk (its page buffer holds the page), the page
// header's offset (100 on page 1, else 0) and the cell count.
using LeafVisitor = std::function<WalkResult(TableWalk&, size_t header, uint32_t cells)>;

// Walks the b-tree of `table` below `page`, children in order; `depth` 0 at the root.
[[nodiscard]] WalkResult walk_table(TableWalk& walk, std::string_view table, uint32_t page,
                                    unsigned depth, const LeafVisitor& visitor);

// Marks page `n` as seen in this walk: "past the file's end" beyond the set, "reached
// twice" when it was seen already.
[[nodiscard]] std::expected<void, std::string> mark_visited(TableWalk& walk, uint32_t n);

}  // namespace vx::core::books
