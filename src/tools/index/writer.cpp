// The index writer: orders grams, symbols and terms, derives the fences and
// streams the header placeholder and the eleven sections through one buffer.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <numeric>

#include "tools/index/build.h"

namespace vx::tools::index {
namespace {

constexpr size_t kBufferSize = 65536;

class SectionWriter {
 public:
  explicit SectionWriter(int fd) : fd_(fd) {
    buffer_.reserve(kBufferSize);
    buffer_.assign(kHeaderSize, '\0');
  }

  void write(std::string_view bytes) {
    position_ += bytes.size();
    if (buffer_.size() + bytes.size() > kBufferSize) {
      if (!error_) write_out(buffer_);
      buffer_.clear();
    }
    if (bytes.size() < kBufferSize) buffer_.append(bytes);
    else if (!error_) write_out(bytes);
  }

  uint64_t position() const { return position_; }

  std::expected<void, IndexError> finish(std::string_view header) {
    if (!error_) write_out(buffer_);
    buffer_.clear();
    if (!error_ && ::lseek(fd_, 0, SEEK_SET) < 0) error_ = io_index_error(errno, "Writing the code index failed");
    if (!error_) write_out(header);
    if (!error_ && ::lseek(fd_, static_cast<off_t>(position_), SEEK_SET) < 0)
      error_ = io_index_error(errno, "Writing the code index failed");
    if (error_) return std::unexpected(*error_);
    return {};
  }

 private:
  void write_out(std::string_view bytes) {
    while (!bytes.empty()) {
      size_t n = std::min<size_t>(bytes.size(), 2147483647);
      ssize_t w = ::write(fd_, bytes.data(), n);
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        error_ = io_index_error(errno, "Writing the code index failed");
        return;
      }
      if (w == 0) {
        error_ = IndexError{IndexErrorKind::Io, 0, "Writing the code index failed: failed to write whole buffer."};
        return;
      }
      bytes.remove_prefix(static_cast<size_t>(w));
    }
  }

  int fd_;
  std::string buffer_;
  uint64_t position_ = kHeaderSize;
  std::optional<IndexError> error_;
};

// Little-endian stores into a fixed entry, which is then written whole.
template <class T>
void store_le(char* at, T v) {
  for (size_t i = 0; i < sizeof(T); ++i) at[i] = static_cast<char>(v >> (8 * i));
}

std::string_view name_of(const WordTables& words, const SymbolRecord& r) {
  return std::string_view(words.names).substr(r.name_offset, r.length);
}

}  // namespace

bool symbol_before(const WordTables& words, const SymbolRecord& a, const SymbolRecord& b) {
  if (int c = name_of(words, a).compare(name_of(words, b)); c != 0) return c < 0;
  if (a.file != b.file) return a.file < b.file;
  return a.line < b.line;
}

uint64_t symbol_name_head(const WordTables& words, const SymbolRecord& r) {
  std::string_view name = name_of(words, r);
  uint64_t head = 0;
  for (size_t i = 0; i < 8; ++i)
    head = (head << 8) | (i < name.size() ? static_cast<unsigned char>(name[i]) : 0u);
  return head;
}

// By name, file and line. Most comparisons are settled by the names' first
// eight bytes, held beside each record so the sort rarely follows a name.
void sort_symbols(WordTables& words) {
  struct Keyed {
    uint64_t head;
    SymbolRecord record;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(words.symbols.size());
  for (const SymbolRecord& r : words.symbols) keyed.push_back(Keyed{symbol_name_head(words, r), r});
  std::sort(keyed.begin(), keyed.end(), [&](const Keyed& a, const Keyed& b) {
    if (a.head != b.head) return a.head < b.head;
    return symbol_before(words, a.record, b.record);
  });
  for (size_t i = 0; i < keyed.size(); ++i) words.symbols[i] = keyed[i].record;
}

std::expected<void, IndexError> write_code_index(int fd, BuildData data, GramTable& grams,
                                                 WordTables words) {
  finish_term_postings(words.counter);
  auto& terms = words.counter.terms();
  auto now = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
  std::pair<uint64_t, uint64_t> sections[kSectionCount] = {};
  SectionWriter out(fd);
  auto section = [&](size_t i, auto&& body) {
    uint64_t start = out.position();
    body();
    sections[i] = {start, out.position() - start};
  };

  section(kFiles, [&] { out.write(data.file_table); });
  section(kPaths, [&] { out.write(data.path_bytes); });
  std::string().swap(data.file_table);
  std::string().swap(data.path_bytes);
  grams.release_slots();

  // The build hands over grams and terms already in key order.
  std::vector<GramRecord>& records = grams.records();
  if (!std::is_sorted(records.begin(), records.end(),
                      [](const GramRecord& a, const GramRecord& b) { return a.key < b.key; }))
    grams.sort_records();
  std::vector<uint32_t> order(records.size());
  std::iota(order.begin(), order.end(), 0u);
  std::string gram_fence;
  section(kGrams, [&] {
    uint64_t offset = 0;
    char entry[kGramEntrySize] = {};
    for (size_t k = 0; k < order.size(); ++k) {
      const GramRecord& g = records[order[k]];
      if (k % kGramFenceStep == 0) put_u32(gram_fence, g.key);
      store_le(entry, g.key);
      store_le(entry + 8, offset);
      out.write({entry, sizeof entry});
      offset += g.postings.size();
    }
  });
  section(kGramPostings, [&] {
    for (uint32_t i : order) {
      out.write(records[i].postings);
      std::string().swap(records[i].postings);
    }
  });

  std::vector<SymbolRecord>& symbols = words.symbols;
  std::string symbol_fence;
  // Whether each symbol's name differs from the one before: both symbol
  // sections need it, and each test reads two names far apart in memory.
  std::vector<uint8_t> new_name(symbols.size());
  for (size_t k = 0; k < symbols.size(); ++k)
    new_name[k] = k == 0 || name_of(words, symbols[k]) != name_of(words, symbols[k - 1]);
  section(kSymbols, [&] {
    uint32_t offset = 0, next = 0;
    for (size_t k = 0; k < symbols.size(); ++k) {
      const SymbolRecord& r = symbols[k];
      std::string_view name = name_of(words, r);
      if (new_name[k]) {
        offset = next;
        next += r.length;
      }
      if (k % kSymbolFenceStep == 0) {
        symbol_fence.push_back(static_cast<char>(r.length));
        symbol_fence.append(name);
      }
      char entry[kSymbolEntrySize] = {};
      store_le(entry, offset);
      entry[4] = static_cast<char>(r.length);
      entry[5] = static_cast<char>(r.kind);
      store_le(entry + 8, r.file);
      store_le(entry + 12, r.line);
      out.write({entry, sizeof entry});
    }
  });
  section(kSymbolNames, [&] {
    for (size_t k = 0; k < symbols.size(); ++k)
      if (new_name[k]) out.write(name_of(words, symbols[k]));
  });

  const std::vector<uint32_t>& keys = words.counter.term_keys();
  std::vector<uint32_t> term_order(keys.size());
  std::iota(term_order.begin(), term_order.end(), 0u);
  if (!std::is_sorted(keys.begin(), keys.end()))
    std::sort(term_order.begin(), term_order.end(),
              [&](uint32_t a, uint32_t b) { return keys[a] < keys[b]; });
  size_t taken = 0;
  for (uint64_t sum = 0; taken < term_order.size() && sum < (uint64_t{1} << 32); ++taken)
    sum += terms[term_order[taken]].postings.size();
  std::string term_fence;
  section(kTerms, [&] {
    uint64_t offset = 0;
    for (size_t k = 0; k < taken; ++k) {
      if (k % kTermFenceStep == 0) put_u32(term_fence, keys[term_order[k]]);
      char entry[kTermEntrySize];
      store_le(entry, keys[term_order[k]]);
      store_le(entry + 4, static_cast<uint32_t>(offset));
      out.write({entry, sizeof entry});
      offset += terms[term_order[k]].postings.size();
    }
  });
  section(kTermPostings, [&] {
    for (size_t k = 0; k < taken; ++k) {
      out.write(terms[term_order[k]].postings);
      std::string().swap(terms[term_order[k]].postings);
    }
  });
  section(kGramFence, [&] { out.write(gram_fence); });
  section(kSymbolFence, [&] { out.write(symbol_fence); });
  section(kTermFence, [&] { out.write(term_fence); });

  std::string header;
  header.append(kIndexMagic);
  put_u32(header, kIndexVersion);
  put_u32(header, data.file_count);
  put_u32(header, static_cast<uint32_t>(order.size()));
  put_u32(header, static_cast<uint32_t>(symbols.size()));
  put_u64(header, ms < 0 ? 0 : static_cast<uint64_t>(ms));
  put_u64(header, data.total_text_bytes);
  for (const auto& [offset, length] : sections) {
    put_u64(header, offset);
    put_u64(header, length);
  }
  header.resize(kHeaderSize, '\0');
  return out.finish(header);
}

}  // namespace vx::tools::index
