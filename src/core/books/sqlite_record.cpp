// Pages, cells, payloads and records of the SQLite reader.
#include "core/books/sqlite_record.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <limits>

#include "platform/check.h"
#include "platform/text/utf8.h"

namespace vx::core::books {
namespace {

// The payload size that the cell check assumes at most: one past the largest row, so an
// oversized cell is still measured without the sum running away.
constexpr uint64_t kCheckedPayloadCap = kLargestPayload + 1;

std::string short_page() {
  return "a short page";
}

struct SerialType {
  uint64_t type = 0;
  uint64_t body = 0;  // offset of its body in the payload
};

uint64_t body_size(uint64_t type) {
  static constexpr uint8_t kFixed[12] = {0, 1, 2, 3, 4, 6, 8, 8, 0, 0, 0, 0};
  if (type < 12) return kFixed[type];
  return (type - 12) / 2;
}

int64_t read_be_signed(const uint8_t* p, size_t n) {
  uint64_t v = (p[0] & 0x80) ? ~uint64_t{0} : 0;
  for (size_t i = 0; i < n; ++i) v = (v << 8) | p[i];
  return static_cast<int64_t>(v);
}

SqlValue decode_value(uint64_t type, const uint8_t* body, uint64_t size) {
  switch (type) {
    case 0:
    case 10:
    case 11:
      return std::monostate{};
    case 8:
      return int64_t{0};
    case 9:
      return int64_t{1};
    case 7: {
      uint64_t bits = 0;
      for (int i = 0; i < 8; ++i) bits = (bits << 8) | body[i];
      return std::bit_cast<double>(bits);
    }
    default:
      break;
  }
  if (type < 7) return read_be_signed(body, static_cast<size_t>(size));
  std::string_view bytes(reinterpret_cast<const char*>(body), static_cast<size_t>(size));
  if (type % 2 == 0) return SqlBlob{std::string(bytes)};
  return platform::utf8_lossy(bytes);
}

}  // namespace

std::expected<Varint, std::string> read_sqlite_varint(std::span<const uint8_t> buf, size_t at) {
  uint64_t v = 0;
  for (size_t i = 0; i < 9; ++i) {
    if (at >= buf.size() || buf.size() - at <= i)
      return std::unexpected(std::string("a number past its page"));
    const uint8_t b = buf[at + i];
    if (i == 8) return Varint{(v << 8) | b, 9};
    v = (v << 7) | (b & 0x7f);
    if (!(b & 0x80)) return Varint{v, i + 1};
  }
  return Varint{v, 9};  // not reached
}

uint64_t local_payload_size(uint64_t size, uint64_t u) {
  const uint64_t x = u - 35;
  if (size <= x) return size;
  const uint64_t m = (32 * (u - 12)) / 255 - 23;
  const uint64_t k = m + (size - m) % (u - 4);
  return k <= x ? k : m;
}

std::expected<void, std::string> check_leaf_cells(std::span<const uint8_t> page, size_t header,
                                                  uint32_t cells, uint64_t usable) {
  std::vector<std::pair<uint64_t, uint64_t>> spans;
  spans.reserve(cells);
  for (uint32_t i = 0; i < cells; ++i) {
    const size_t at = header + 8 + 2 * size_t{i};
    if (page.size() < 2 || at > page.size() - 2) return std::unexpected(short_page());
    const size_t start = (size_t{page[at]} << 8) | page[at + 1];
    const Varint size = VX_TRY(read_sqlite_varint(page, start));
    const Varint rowid = VX_TRY(read_sqlite_varint(page, start + size.length));
    const uint64_t p = std::min(size.value, kCheckedPayloadCap);
    const uint64_t local = local_payload_size(p, usable);
    spans.emplace_back(start, start + size.length + rowid.length + local + (local < p ? 4 : 0));
  }
  std::sort(spans.begin(), spans.end());
  uint64_t floor = header + 8 + 2 * uint64_t{cells};
  const uint64_t limit = std::min<uint64_t>(page.size(), usable);
  for (const auto& [start, end] : spans) {
    if (start < floor || end > limit)
      return std::unexpected(
          std::string("a leaf's cells overlap or leave its page: the file is damaged"));
    floor = end;
  }
  return {};
}

std::expected<std::string, std::string> read_cell_payload(TableWalk& walk, size_t start,
                                                          uint64_t size) {
  if (size > kLargestPayload)
    return std::unexpected(fmt::format("a row of {} bytes is larger than any book's", size));
  const auto& page = walk.page;
  const uint64_t usable = walk.file.usable_size;
  const uint64_t local = local_payload_size(size, usable);
  if (start > page.size() || page.size() - start < local)
    return std::unexpected(std::string("a cell past its page"));
  std::string out;
  out.reserve(static_cast<size_t>(size));
  out.append(reinterpret_cast<const char*>(page.data() + start), static_cast<size_t>(local));
  if (local == size) return out;
  uint32_t next = VX_TRY(read_page_u32(page, start + local));
  while (out.size() < size) {
    VX_TRY_VOID(mark_visited(walk, next));
    VX_TRY_VOID(read_page(walk.file, next, walk.overflow));
    const uint64_t take = std::min<uint64_t>(usable - 4, size - out.size());
    if (walk.overflow.size() < take + 4)
      return std::unexpected(std::string("a short overflow page"));
    out.append(reinterpret_cast<const char*>(walk.overflow.data() + 4), static_cast<size_t>(take));
    next = VX_TRY(read_page_u32(walk.overflow, 0));
  }
  return out;
}

std::expected<void, std::string> decode_record(std::string_view payload,
                                               const WantedColumns& wanted, int64_t rowid,
                                               std::vector<SqlValue>& slots) {
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(payload.data()),
                                       payload.size());
  const Varint header = VX_TRY(read_sqlite_varint(bytes, 0));
  if (header.value > bytes.size())
    return std::unexpected(std::string("a record's header past its end"));
  uint64_t needed = 0;
  for (uint64_t p : wanted.positions)
    if (p != kAbsentColumn) needed = std::max(needed, p + 1);
  std::vector<SerialType> types;
  types.reserve(static_cast<size_t>(std::min<uint64_t>(needed, 4096)));
  uint64_t at = header.length, body = header.value;
  while (at < header.value && types.size() < needed) {
    const Varint t = VX_TRY(read_sqlite_varint(bytes, static_cast<size_t>(at)));
    types.push_back({t.value, body});
    at += t.length;
    const uint64_t size = body_size(t.value);
    body = body > UINT64_MAX - size ? UINT64_MAX : body + size;
  }
  const size_t n = std::min(wanted.positions.size(), slots.size());
  for (size_t i = 0; i < n; ++i) {
    const uint64_t p = wanted.positions[i];
    if (wanted.has_alias && p == wanted.alias) {
      slots[i] = rowid;
      continue;
    }
    if (p == kAbsentColumn || p >= types.size()) {
      slots[i] = std::monostate{};
      continue;
    }
    const SerialType& t = types[static_cast<size_t>(p)];
    const uint64_t size = body_size(t.type);
    if (t.body > bytes.size() || bytes.size() - t.body < size)
      return std::unexpected(std::string("a value past its record"));
    slots[i] = std::monostate{};
    slots[i] = decode_value(t.type, bytes.data() + t.body, size);
  }
  return {};
}

std::string sql_value_text(const SqlValue& v) {
  switch (v.index()) {
    case 1:
      return std::to_string(std::get<int64_t>(v));
    case 2: {
      const double d = std::get<double>(v);
      if (std::isnan(d)) return "NaN";
      if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
      char buf[400];
      auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
      return std::string(buf, r.ptr);
    }
    case 3:
      return std::get<std::string>(v);
    default:
      return {};
  }
}

int64_t sql_value_integer(const SqlValue& v, int64_t fallback) {
  if (const auto* i = std::get_if<int64_t>(&v)) return *i;
  if (const auto* d = std::get_if<double>(&v)) {
    if (std::isnan(*d)) return 0;
    if (*d >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
    if (*d <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(*d);
  }
  return fallback;
}

WalkResult visit_leaf_rows(TableWalk& walk, size_t header, uint32_t cells,
                           const WantedColumns& wanted, const RowStep& row) {
  VX_TRY_VOID(check_leaf_cells(walk.page, header, cells, walk.file.usable_size));
  walk.slots.resize(wanted.positions.size());
  for (uint32_t i = 0; i < cells; ++i) {
    const auto& page = walk.page;
    const size_t at = header + 8 + 2 * size_t{i};
    if (page.size() < 2 || at > page.size() - 2) return std::unexpected(short_page());
    const size_t start = (size_t{page[at]} << 8) | page[at + 1];
    const Varint size = VX_TRY(read_sqlite_varint(page, start));
    const Varint rowid = VX_TRY(read_sqlite_varint(page, start + size.length));
    const std::string payload =
        VX_TRY(read_cell_payload(walk, start + size.length + rowid.length, size.value));
    VX_TRY_VOID(decode_record(payload, wanted, static_cast<int64_t>(rowid.value), walk.slots));
    if (VX_TRY(row(static_cast<int64_t>(rowid.value), walk.slots)) == WalkAnswer::Stop)
      return WalkAnswer::Stop;
  }
  return WalkAnswer::GoOn;
}

}  // namespace vx::core::books
