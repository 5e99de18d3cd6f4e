// Writing, checking and reading a book's cache file.
#include "tools/books/index/book_cache.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/fd_write.h"
#include "platform/text/utf8.h"

namespace vx::tools::books {
namespace {

constexpr char kMagic[8] = {'v', 'x', 'm', 'b', 'o', 'o', 'k', '1'};
constexpr size_t kHeaderSize = 64;
// However many entries a section claims, no more are reserved before they are read.
constexpr uint64_t kPresizedRows = 1'048'576;

constexpr uint32_t kFnvStart = 2166136261u;
// The index is written in pieces: this continues the checksum `h` of the pieces before.
uint32_t fnv1a32(std::string_view bytes, uint32_t h = kFnvStart) {
  for (unsigned char c : bytes) h = (h ^ c) * 16777619u;
  return h;
}

void put_le(std::string& out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}
uint64_t get_le(const char* p, int bytes) {
  uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(p[i]);
  return v;
}


uint64_t nanos_since_epoch(const struct timespec& t) {
  if (t.tv_sec < 0) return 0;
  const unsigned __int128 n =
      static_cast<unsigned __int128>(t.tv_sec) * 1'000'000'000u + static_cast<uint64_t>(t.tv_nsec);
  return n > INT64_MAX ? INT64_MAX : static_cast<uint64_t>(n);
}

bool read_exact(int fd, char* out, size_t len, uint64_t offset, int& err) {
  size_t got = 0;
  while (got < len) {
    ssize_t n = ::pread(fd, out + got, len - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      err = n < 0 ? errno : 0;
      return false;
    }
    got += static_cast<size_t>(n);
  }
  return true;
}

// The index section's reader: any fault is a miss.
struct Section {
  std::string_view in;
  size_t pos = 0;
  bool ok = true;

  uint64_t num() {
    auto v = get_leb(in, pos);
    if (!v) ok = false;
    return v.value_or(0);
  }
  int64_t znum() {
    const uint64_t v = num();
    return static_cast<int64_t>((v >> 1) ^ (~(v & 1) + 1));
  }
  std::string text() {
    const uint64_t len = num();
    if (!ok || len > in.size() - pos) {
      ok = false;
      return {};
    }
    std::string out = platform::utf8_lossy(in.substr(pos, static_cast<size_t>(len)));
    pos += static_cast<size_t>(len);
    return out;
  }
};

}  // namespace

std::optional<BookIdentity> file_identity(const std::string& db_path) {
  struct stat st {};
  if (::stat(db_path.c_str(), &st) != 0) return std::nullopt;
  BookIdentity id{static_cast<uint64_t>(st.st_size), nanos_since_epoch(st.st_mtim), 0, 0, 0};
  const std::string log = db_path + "-wal";
  if (::stat(log.c_str(), &st) != 0) return id;
  id[2] = static_cast<uint64_t>(st.st_size);
  id[3] = nanos_since_epoch(st.st_mtim);
  if (id[2] != 0) {
    platform::UniqueFd fd(::open(log.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    char head[24];
    int err = 0;
    if (fd && read_exact(fd.get(), head, sizeof head, 0, err))
      for (int i = 16; i < 24; ++i) id[4] = (id[4] << 8) | static_cast<uint8_t>(head[i]);
  }
  return id;
}

std::string book_cache_path(const std::string& cache_dir, std::string_view name) {
  std::string safe;
  size_t i = 0, chars = 0;
  while (i < name.size() && chars < 120) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_') {
      safe += static_cast<char>(c);
      ++i;
    } else {
      (void)platform::decode_utf8_lenient(name, i);
      safe += '_';
    }
    ++chars;
  }
  return fmt::format("{}/{}.v{}.book", cache_dir, safe, kBookCacheVersion);
}

std::string book_index_start(const BookHeader& header, const DocumentRows& docs,
                             uint32_t chunks) {
  std::string out;
  put_text(out, header.slug);
  put_text(out, header.name);
  put_text(out, header.description);
  put_leb(out, static_cast<uint64_t>(header.generation));
  put_leb(out, docs.documents.size());
  for (const auto& d : docs.documents) {
    put_text(out, d.document_id);
    put_text(out, d.title);
    put_text(out, d.source_url);
  }
  put_leb(out, chunks);
  return out;
}

namespace {

constexpr size_t kIndexPiece = size_t{1} << 20;

}  // namespace

BookIndexWriter::BookIndexWriter(int fd) : fd_(fd), hash_(kFnvStart) {
  // Room for the header.
  buffer_.assign(kHeaderSize, '\0');
}

void BookIndexWriter::put(std::string_view bytes) {
  hash_ = fnv1a32(bytes, hash_);
  size_ += bytes.size();
  buffer_ += bytes;
  if (buffer_.size() >= kIndexPiece) flush();
}

void BookIndexWriter::flush() {
  if (!error_) error_ = platform::write_all_raw(fd_, buffer_, -1);
  buffer_.clear();
}

int BookIndexWriter::finish(const BookIdentity& identity) {
  flush();
  if (error_) return error_;
  std::string head(kMagic, sizeof kMagic);
  put_le(head, kBookCacheVersion, 4);
  put_le(head, hash_, 4);
  for (uint64_t v : identity) put_le(head, v, 8);
  put_le(head, size_, 8);
  for (size_t at = 0; at < head.size();) {
    const ssize_t n = ::pwrite(fd_, head.data() + at, head.size() - at, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : EIO;
    at += static_cast<size_t>(n);
  }
  return 0;
}

namespace {

// avg_len: the mean of the chunks' counts for the index, at least 1.
double average_length(const std::vector<BookChunk>& chunks, bool stems) {
  if (chunks.empty()) return 1.0;
  double sum = 0;
  for (const auto& c : chunks) sum += stems ? c.stem_terms : c.word_terms;
  return std::max(1.0, sum / static_cast<double>(chunks.size()));
}

}  // namespace

std::expected<std::variant<OpenBook, BookCacheMiss>, std::string> read_book_cache(
    const std::string& path, const std::optional<BookIdentity>& expected) {
  const BookCacheMiss miss;
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) return miss;
  char head[kHeaderSize];
  int err = 0;
  if (!read_exact(fd.get(), head, 12, 0, err) || std::memcmp(head, kMagic, 8) != 0 ||
      get_le(head + 8, 4) != kBookCacheVersion)
    return miss;
  if (!read_exact(fd.get(), head, kHeaderSize, 0, err)) return miss;
  BookIdentity identity;
  for (int i = 0; i < 5; ++i) identity[i] = get_le(head + 16 + 8 * i, 8);
  if (expected && *expected != identity) return miss;
  struct stat st {};
  const uint64_t size = ::fstat(fd.get(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
  const uint64_t n = get_le(head + 56, 8);
  const uint64_t room = size > kHeaderSize ? size - kHeaderSize : 0;
  if (room < n) return miss;
  OpenBook book;
  book.image = std::make_unique_for_overwrite<char[]>(static_cast<size_t>(n));
  const std::string_view index(book.image.get(), static_cast<size_t>(n));
  if (!read_exact(fd.get(), book.image.get(), index.size(), kHeaderSize, err))
    return std::unexpected(
        fmt::format("{}: {}", path, err ? std::strerror(err) : "failed to fill whole buffer"));
  if (fnv1a32(index) != get_le(head + 12, 4)) return miss;

  Section s{index};
  book.slug = s.text();
  book.name = s.text();
  book.description = s.text();
  book.generation = static_cast<int64_t>(s.num());
  const uint64_t docs = s.num();
  book.documents.reserve(static_cast<size_t>(std::min({docs, kPresizedRows, index.size() / 3})));
  for (uint64_t i = 0; s.ok && i < docs; ++i) {
    BookDocument d;
    d.document_id = s.text();
    d.title = s.text();
    d.source_url = s.text();
    book.documents.push_back(std::move(d));
  }
  const uint64_t chunks = s.num();
  book.chunks.reserve(static_cast<size_t>(std::min({chunks, kPresizedRows, index.size() / 20})));
  const uint64_t text_room = room - n;
  for (uint64_t i = 0; s.ok && i < chunks; ++i) {
    BookChunk c;
    for (auto* f : {&c.source_id, &c.build_id, &c.section_id, &c.kind, &c.heading_path})
      *f = s.text();
    c.document = static_cast<uint32_t>(s.num());
    c.ordinal = s.znum();
    c.char_start = s.znum();
    c.char_end = s.znum();
    c.content_hash = s.num();
    c.is_article = s.num() != 0;
    c.text_start = s.num();
    c.text_len = static_cast<uint32_t>(s.num());
    c.stem_terms = static_cast<uint32_t>(s.num());
    c.word_terms = static_cast<uint32_t>(s.num());
    if (c.text_start > text_room || text_room - c.text_start < c.text_len) return miss;
    book.chunks.push_back(std::move(c));
  }
  if (!s.ok) return miss;
  for (auto* idx : {&book.stem, &book.word, &book.ident}) {
    auto read = read_term_section(index, s.pos);
    if (!read) return miss;
    *idx = std::move(*read);
  }
  book.stem.avg_len = average_length(book.chunks, true);
  book.word.avg_len = book.ident.avg_len = average_length(book.chunks, false);
  book.identity = identity;
  book.text_base = kHeaderSize + n;
  book.file = std::move(fd);
  return book;
}

std::expected<std::string, std::string> read_book_chunk(const OpenBook& book, size_t chunk) {
  if (chunk >= book.chunks.size()) return std::unexpected(std::string("no such chunk"));
  const BookChunk& c = book.chunks[chunk];
  std::string bytes(c.text_len, '\0');
  int err = 0;
  if (!read_exact(book.file.get(), bytes.data(), bytes.size(), book.text_base + c.text_start, err))
    return std::unexpected(
        fmt::format("{}: {}", book.slug, err ? std::strerror(err) : "failed to fill whole buffer"));
  return platform::utf8_lossy(bytes);
}

std::string book_build_id(const BookIdentity& identity) {
  uint64_t h = 14695981039346656037ull;
  for (uint64_t v : identity)
    for (int i = 0; i < 8; ++i) h = (h ^ static_cast<uint8_t>(v >> (8 * i))) * 1099511628211ull;
  return fmt::format("{:08x}", static_cast<uint32_t>(h ^ (h >> 32)));
}

bool is_build_id(std::string_view text) {
  return text.size() == 8 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

}  // namespace vx::tools::books
