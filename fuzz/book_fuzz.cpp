// libFuzzer target for the books' own SQLite reader and what stands on it: the input is
// written to a file and read either as a book database (the whole load: header, log-free
// pages, schema, the meta, documents and chunks tables, the term indexes), with bit 2 of
// the first byte the rest cut in two: the database and its write-ahead log; or, with the
// first byte odd, as a book's cache file. Either gives rows or an error text; a crash, a
// leak or undefined behaviour is the fault. The file is built by CMake (see the fuzz
// section of CMakeLists.txt) and seeded from sqlite3-made books and their caches.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <variant>

#include "tools/books/index/book_cache.h"
#include "tools/books/index/book_load.h"

namespace {

// One file (and its log) per process, rewritten for every input.
const std::string& scratch_path() {
  static const std::string path = [] {
    const char* dir = std::getenv("TMPDIR");
    std::string p = std::string(dir && *dir ? dir : "/tmp") + "/vexmoor-book-fuzz-" +
                    std::to_string(::getpid()) + ".sqlite";
    return p;
  }();
  return path;
}

bool write_file(const std::string& path, const uint8_t* data, size_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  return done == size;
}

std::string read_whole(const std::string& path) {
  std::string bytes;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return bytes;
  char buf[65536];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) bytes.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return bytes;
}

bool write_input(const uint8_t* data, size_t size) {
  (void)::unlink((scratch_path() + "-wal").c_str());
  return write_file(scratch_path(), data, size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace books = vx::tools::books;
  if (size == 0) return 0;
  const bool as_cache = data[0] & 1;
  if (!write_input(data + 1, size - 1)) return 0;
  if (as_cache) {
    // No identity is expected, so that inputs reach past that check.
    auto cached = books::read_book_cache(scratch_path(), std::nullopt);
    if (cached)
      if (const auto* open = std::get_if<books::OpenBook>(&*cached))
        for (size_t i = 0; i < open->chunks.size() && i < 4; ++i)
          (void)books::read_book_chunk(*open, i);
    return 0;
  }
  if ((data[0] & 2) && size >= 3) {
    // The database's part first, in steps of 64 bytes; the log is the rest.
    const size_t cut = std::min<size_t>((size_t{data[1]} << 8 | data[2]) * 64, size - 3);
    if (!write_file(scratch_path(), data + 3, cut) ||
        !write_file(scratch_path() + "-wal", data + 3 + cut, size - 3 - cut))
      return 0;
  }
  const books::BookIdentity identity{1, 2, 3, 4, 5};
  const std::string cache_path = scratch_path() + ".cache";
  const int out = ::open(cache_path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (out < 0) return 0;
  const std::string dir = std::filesystem::path(scratch_path()).parent_path().string();
  const bool built = books::build_book_cache(scratch_path(), identity, "fuzz", out, dir, cache_path)
                         .has_value();
  ::close(out);
  if (built) {
    // Seeding: the caches of the seed books become seeds of the cache reader.
    if (const char* seeds = std::getenv("BOOK_FUZZ_CACHES")) {
      const std::string cache = "\x01" + read_whole(cache_path);
      (void)write_file(
          std::string(seeds) + "/cache-" + std::to_string(std::hash<std::string>{}(cache)),
          reinterpret_cast<const uint8_t*>(cache.data()), cache.size());
    }
    // The load's own output must read back as a cache.
    auto back = books::read_book_cache(cache_path, identity);
    if (!back || !std::holds_alternative<books::OpenBook>(*back)) {
      std::fprintf(stderr, "a cache made by the load does not read back\n");
      std::abort();
    }
  }
  return 0;
}
