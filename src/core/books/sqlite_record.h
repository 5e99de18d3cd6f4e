// One page and one row beneath the SQLite walk: varints, the cell layout of a table-leaf
// page, payloads with their overflow chains, records decoded into the wanted columns, and
// a value as text. Every fault of the file is a message; nothing is repaired or guessed.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "core/books/sqlite_file.h"

namespace vx::core::books {

// The largest row payload a book may hold.
inline constexpr uint64_t kLargestPayload = 16'777'216;

struct Varint {
  uint64_t value = 0;
  size_t length = 0;  // 1..9
};
// The SQLite varint at `at`, or "a number past its page".
[[nodiscard]] std::expected<Varint, std::string> read_sqlite_varint(std::span<const uint8_t> buf,
                                                                    size_t at);

// The bytes of a payload of `size` bytes kept on the leaf page itself, for usable size `u`.
[[nodiscard]] uint64_t local_payload_size(uint64_t size, uint64_t u);

// Checks that the cells of a table-leaf page lie inside it and do not overlap.
[[nodiscard]] std::expected<void, std::string> check_leaf_cells(std::span<const uint8_t> page,
                                                                size_t header, uint32_t cells,
                                                                uint64_t usable);

// The whole payload of a cell whose local part starts at `start` in the walk's page,
// gathered across its overflow chain (marked in the walk's visited set).
[[nodiscard]] std::expected<std::string, std::string> read_cell_payload(TableWalk& walk,
                                                                        size_t start,
                                                                        uint64_t size);

// Fills `slots` with the wanted columns of a record; slots beyond the wanted list keep
// what they held.
[[nodiscard]] std::expected<void, std::string> decode_record(std::string_view payload,
                                                             const WantedColumns& wanted,
                                                             int64_t rowid,
                                                             std::vector<SqlValue>& slots);

// Null and Blob give "", Integer its digits, Real its shortest round-trip decimal without
// exponent ("NaN", "inf", "-inf"), Text itself.
[[nodiscard]] std::string sql_value_text(const SqlValue& v);
// An Integer as is, a Real truncated toward zero (saturating, NaN 0), anything else `fallback`.
[[nodiscard]] int64_t sql_value_integer(const SqlValue& v, int64_t fallback);

// The row loop shared by every leaf visitor: checks the page's cells, then decodes each row
// into the walk's slots and hands it to `row`.
using RowStep = std::function<WalkResult(int64_t rowid, std::vector<SqlValue>& slots)>;
[[nodiscard]] WalkResult visit_leaf_rows(TableWalk& walk, size_t header, uint32_t cells,
                                         const WantedColumns& wanted, const RowStep& row);

}  // namespace vx::core::books
