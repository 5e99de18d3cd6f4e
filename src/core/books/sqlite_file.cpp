// The read-only SQLite file layer: header, write-ahead log, page reads and the b-tree walk.
#include "core/books/sqlite_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/check.h"

namespace vx::core::books {
namespace {

constexpr uint32_t kWalMagic = 0x377f0682;
constexpr uint32_t kWalVersion = 3007000;
constexpr unsigned kDeepestLevel = 32;  // the root is level 0: 33 levels at most

uint32_t be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
uint16_t be16(const uint8_t* p) {
  return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

std::string os_error(int err) {
  return std::strerror(err);
}

// Reads exactly `len` bytes at `offset`. A file that ends early gives the short-read text.
std::expected<void, std::string> read_exact(int fd, uint8_t* out, size_t len, uint64_t offset) {
  size_t got = 0;
  while (got < len) {
    ssize_t n = ::pread(fd, out + got, len - got, static_cast<off_t>(offset + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error(errno));
    }
    if (n == 0) return std::unexpected(std::string("failed to fill whole buffer"));
    got += static_cast<size_t>(n);
  }
  return {};
}

// Opens read only without following the open into a FIFO's wait; only regular files pass.
std::expected<platform::UniqueFd, std::string> open_regular(const std::string& path,
                                                            struct stat& st) {
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) return std::unexpected(os_error(errno));
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(os_error(errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::string("not a regular file"));
  return fd;
}

// The log's own checksum over `data` (a multiple of 8 bytes), continuing from s1, s2.
void wal_checksum(const uint8_t* data, size_t len, bool big_endian, uint32_t& s1, uint32_t& s2) {
  auto word = [&](const uint8_t* p) {
    return big_endian
               ? be32(p)
               : (uint32_t{p[3]} << 24) | (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
  };
  for (size_t i = 0; i + 8 <= len; i += 8) {
    s1 += word(data + i) + s2;
    s2 += word(data + i + 4) + s1;
  }
}

std::string log_path_of(const std::string& path) {
  return path + "-wal";
}

bool hot_journal_beside(const std::string& path) {
  static constexpr uint8_t kJournalMagic[8] = {0xd9, 0xd5, 0x05, 0xf9, 0x20, 0xa1, 0x63, 0xd7};
  struct stat st {};
  auto fd = open_regular(path + "-journal", st);
  uint8_t head[8];
  return fd && read_exact(fd->get(), head, sizeof head, 0) &&
         std::memcmp(head, kJournalMagic, sizeof head) == 0;
}

}  // namespace

std::expected<std::optional<WalIndex>, std::string> read_wal_index(const std::string& log_path,
                                                                   uint32_t page_size) {
  struct stat st {};
  auto fd = open_regular(log_path, st);
  if (!fd || st.st_size <= 31) return std::nullopt;
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  uint8_t header[32];
  if (!read_exact(fd->get(), header, sizeof header, 0)) return std::nullopt;
  const uint32_t magic = be32(header);
  if ((magic & ~uint32_t{1}) != kWalMagic) return std::nullopt;
  const bool big_endian = (magic & 1) != 0;
  uint32_t s1 = 0, s2 = 0;
  wal_checksum(header, 24, big_endian, s1, s2);
  if (s1 != be32(header + 24) || s2 != be32(header + 28)) return std::nullopt;
  if (be32(header + 4) != kWalVersion || be32(header + 8) != page_size)
    return std::unexpected(
        fmt::format("{}: a write-ahead log of another version or page size", log_path));

  WalIndex index;
  std::vector<std::pair<uint32_t, uint64_t>> pending;
  const uint64_t frame_size = uint64_t{page_size} + 24;
  std::vector<uint8_t> frame(frame_size);
  bool committed = false;
  for (uint64_t at = 32; at + frame_size <= size; at += frame_size) {
    if (auto r = read_exact(fd->get(), frame.data(), frame.size(), at); !r)
      return std::unexpected(fmt::format("{}: {}", log_path, r.error()));
    const uint32_t page = be32(frame.data());
    if (page == 0) break;
    if (std::memcmp(frame.data() + 8, header + 16, 8) != 0) break;
    wal_checksum(frame.data(), 8, big_endian, s1, s2);
    wal_checksum(frame.data() + 24, page_size, big_endian, s1, s2);
    if (s1 != be32(frame.data() + 16) || s2 != be32(frame.data() + 20)) break;
    pending.emplace_back(page, at + 24);
    if (const uint32_t commit = be32(frame.data() + 4); commit != 0) {
      for (const auto& [p, off] : pending) index.frames[p] = off;
      pending.clear();
      index.commit_size = commit;
      committed = true;
    }
  }
  if (!committed) return std::nullopt;
  index.log = std::move(*fd);
  return index;
}

std::expected<SqliteFile, std::string> sqlite_open(const std::string& path) {
  struct stat st {};
  auto fd = open_regular(path, st);
  if (!fd) return std::unexpected(fmt::format("{}: {}", path, fd.error()));
  uint8_t header[100];
  static constexpr char kMagic[16] = "SQLite format 3";
  if (!read_exact(fd->get(), header, sizeof header, 0) ||
      std::memcmp(header, kMagic, sizeof kMagic) != 0)
    return std::unexpected(fmt::format("{}: not an SQLite file", path));
  uint32_t page_size = be16(header + 16);
  if (page_size == 1) page_size = 65536;
  if (page_size < 512 || (page_size & (page_size - 1)) != 0)
    return std::unexpected(fmt::format("{}: a page size SQLite has not", path));
  if (be32(header + 56) > 1) return std::unexpected(fmt::format("{}: its text is not UTF-8", path));
  if (page_size - header[20] < 480)
    return std::unexpected(fmt::format("{}: too little of each page is usable", path));

  SqliteFile file;
  file.page_size = page_size;
  file.usable_size = page_size - header[20];
  const uint64_t pages = static_cast<uint64_t>(st.st_size) / page_size;
  file.page_count = static_cast<uint32_t>(std::min<uint64_t>(pages, UINT32_MAX));
  if (header[18] == 2 && header[19] == 2) {
    auto log = read_wal_index(log_path_of(path), page_size);
    if (!log) return std::unexpected(log.error());
    if (*log) {
      uint32_t largest = 0;
      for (const auto& [p, off] : (*log)->frames) largest = std::max(largest, p);
      const uint64_t limit =
          std::min<uint64_t>(uint64_t{file.page_count} + (*log)->frames.size(), UINT32_MAX);
      const uint32_t named = std::max(largest, (*log)->commit_size);
      if (limit < named)
        return std::unexpected(fmt::format(
            "{}: its write-ahead log names page {}, the book has at most {}", path, named, limit));
      file.page_count = (*log)->commit_size;
      file.log = std::move(*log);
    }
  }
  // A rollback journal with its magic means a writer was cut off mid-change: the file may
  // hold half of it until sqlite3 rolls it back.
  if (!file.log && hot_journal_beside(path))
    return std::unexpected(fmt::format("{}: it is being written (a journal lies beside it)", path));
  file.file = std::move(*fd);
  return file;
}

std::expected<void, std::string> read_page(const SqliteFile& file, uint32_t n,
                                           std::vector<uint8_t>& buffer) {
  if (static_cast<uint32_t>(n - 1) >= file.page_count)
    return std::unexpected(fmt::format("page {} is past the file's end", n));
  buffer.resize(file.page_size);
  int fd = file.file.get();
  uint64_t offset = uint64_t{n - 1} * file.page_size;
  if (file.log) {
    if (auto it = file.log->frames.find(n); it != file.log->frames.end()) {
      fd = file.log->log.get();
      offset = it->second;
    }
  }
  if (auto r = read_exact(fd, buffer.data(), buffer.size(), offset); !r)
    return std::unexpected(fmt::format("page {}: {}", n, r.error()));
  return {};
}

std::expected<uint32_t, std::string> read_page_u32(std::span<const uint8_t> page, size_t offset) {
  if (offset > page.size() || page.size() - offset < 4)
    return std::unexpected(std::string("a short page"));
  return be32(page.data() + offset);
}

TableWalk::TableWalk(const SqliteFile& f)
    : file(f), visited((uint64_t{f.page_count} + 63) / 64 + 1) {}

std::expected<void, std::string> mark_visited(TableWalk& walk, uint32_t n) {
  if (n / 64 >= walk.visited.size())
    return std::unexpected(fmt::format("page {} is past the file's end", n));
  uint64_t& word = walk.visited[n / 64];
  const uint64_t bit = uint64_t{1} << (n % 64);
  if (word & bit)
    return std::unexpected(fmt::format("page {} is reached twice: the file is damaged", n));
  word |= bit;
  return {};
}

WalkResult walk_table(TableWalk& walk, std::string_view table, uint32_t page, unsigned depth,
                      const LeafVisitor& visitor) {
  if (depth > kDeepestLevel)
    return std::unexpected(fmt::format("table `{}` is deeper than any real one", table));
  VX_TRY_VOID(mark_visited(walk, page));
  VX_TRY_VOID(read_page(walk.file, page, walk.page));
  const size_t h = page == 1 ? 100 : 0;
  const auto& buf = walk.page;
  if (h >= buf.size() || buf.size() - h < 5) return std::unexpected(std::string("a short page"));
  const uint8_t kind = buf[h];
  const uint32_t cells = be16(buf.data() + h + 3);
  if (kind == 13) return visitor(walk, h, cells);
  if (kind != 5)
    return std::unexpected(
        fmt::format("table `{}`: page {} is of kind {:#x}, not a table's", table, page, kind));
  // The children are copied out first: the buffer is reused by every child's read.
  std::vector<uint32_t> children;
  children.reserve(cells + 1);
  for (uint32_t i = 0; i < cells; ++i) {
    const size_t at = h + 12 + 2 * size_t{i};
    if (at + 2 > buf.size()) return std::unexpected(std::string("a short page"));
    children.push_back(VX_TRY(read_page_u32(buf, be16(buf.data() + at))));
  }
  children.push_back(VX_TRY(read_page_u32(buf, h + 8)));
  for (uint32_t child : children) {
    const WalkAnswer a = VX_TRY(walk_table(walk, table, child, depth + 1, visitor));
    if (a == WalkAnswer::Stop) return WalkAnswer::Stop;
  }
  return WalkAnswer::GoOn;
}

}  // namespace vx::core::books
