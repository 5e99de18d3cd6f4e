// The code index reader: opening and checking index.v3.bin, the file-table
// lookups, and the positioned reads the queries make through one handle.
#include "tools/index/reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/files.h"
#include "platform/text/utf8.h"
#include "tools/walk.h"

namespace vx::tools::index {
namespace {

bool is_continuation(unsigned char c) {
  return (c & 0xC0) == 0x80;
}

// A read of exactly `length` bytes at `offset`; a short file is an end-of-file error.
std::expected<void, IndexError> pread_exact(int fd, char* out, uint64_t length, uint64_t offset) {
  uint64_t done = 0;
  while (done < length) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(length - done, 1u << 30));
    ssize_t n = ::pread(fd, out + done, want, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(io_index_error(errno, "Reading the code index failed"));
    }
    if (n == 0)
      return std::unexpected(IndexError{IndexErrorKind::UnexpectedEof, 0,
                                        "The code index file ended before a read was done."});
    done += static_cast<uint64_t>(n);
  }
  return {};
}

std::expected<std::optional<PostingSpan>, IndexError> find_in_table(
    const CodeIndexFile& index, const std::vector<uint32_t>& fence, uint64_t count, size_t table,
    size_t entry_size, size_t postings, uint32_t key, std::string_view fence_error) {
  if (fence.empty() || key < fence[0]) return std::nullopt;
  size_t block =
      static_cast<size_t>(std::upper_bound(fence.begin(), fence.end(), key) - fence.begin()) - 1;
  uint64_t first = static_cast<uint64_t>(block) * 128;
  if (first >= count) return std::unexpected(make_index_error(fence_error));
  uint64_t last = std::min<uint64_t>(count, first + 129);
  auto bytes =
      read_at(index, index.sections[table].first + first * entry_size, (last - first) * entry_size);
  if (!bytes) return std::unexpected(bytes.error());
  uint64_t read = last - first;
  uint64_t postings_length = index.sections[postings].second;
  for (uint64_t i = 0; i < std::min<uint64_t>(read, 128); ++i) {
    const char* e = bytes->data() + i * entry_size;
    if (get_u32(e) != key) continue;
    auto offset_of = [&](const char* entry) {
      return entry_size == kGramEntrySize ? get_u64(entry + 8) : uint64_t{get_u32(entry + 4)};
    };
    PostingSpan span{offset_of(e), i + 1 < read ? offset_of(e + entry_size) : postings_length};
    if (span.end < span.start || span.end > postings_length)
      return std::unexpected(make_index_error("a posting list runs past its section"));
    return span;
  }
  return std::nullopt;
}

}  // namespace

std::expected<std::string, IndexError> read_at(const CodeIndexFile& index, uint64_t offset,
                                               uint64_t length) {
  std::string out(static_cast<size_t>(length), '\0');
  if (auto r = pread_exact(index.fd.get(), out.data(), length, offset); !r)
    return std::unexpected(r.error());
  return out;
}

std::vector<uint32_t> read_u32_list(std::string_view bytes) {
  std::vector<uint32_t> out;
  out.reserve(bytes.size() / 4);
  for (size_t at = 0; at + 4 <= bytes.size(); at += 4) out.push_back(get_u32(bytes.data() + at));
  return out;
}

std::expected<std::shared_ptr<CodeIndexFile>, IndexError> open_code_index(
    const std::filesystem::path& index_dir) {
  std::filesystem::path path = index_dir / kIndexFileName;
  auto opened = platform::open_regular_file(path);
  if (!opened)
    return std::unexpected(io_index_error(opened.error(), "Opening the code index failed"));
  platform::UniqueFd fd = std::move(*opened);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0)
    return std::unexpected(io_index_error(errno, "Reading the code index's status failed"));
  char header[kHeaderSize];
  if (auto r = pread_exact(fd.get(), header, kHeaderSize, 0); !r) return std::unexpected(r.error());
  if (std::string_view(header, 8) != kIndexMagic || get_u32(header + 8) != kIndexVersion)
    return std::unexpected(make_index_error("not an index of this version"));
  auto index = std::make_shared<CodeIndexFile>();
  index->file_length = static_cast<uint64_t>(st.st_size);
  for (size_t i = 0; i < kSectionCount; ++i) {
    uint64_t offset = get_u64(header + 40 + 16 * i), length = get_u64(header + 48 + 16 * i);
    uint64_t end = offset + length < offset ? UINT64_MAX : offset + length;
    if (end > index->file_length)
      return std::unexpected(make_index_error("a section runs past the end"));
    index->sections[i] = {offset, length};
  }
  index->gram_count = get_u32(header + 16);
  index->symbol_count = get_u32(header + 20);
  // A count that disagrees with its table would send the queries' reads
  // into the neighbouring sections.
  if (index->sections[kGrams].second != uint64_t{index->gram_count} * kGramEntrySize)
    return std::unexpected(make_index_error("the table of grams is cut"));
  if (index->sections[kSymbols].second != uint64_t{index->symbol_count} * kSymbolEntrySize)
    return std::unexpected(make_index_error("the table of symbols is cut"));
  index->built_at_ms = get_u64(header + 24);
  index->total_text_bytes = get_u64(header + 32);
  auto map = platform::MappedFile::map(fd.get(), static_cast<size_t>(index->file_length));
  if (!map) return std::unexpected(io_index_error(map.error(), "Mapping the code index failed"));
  index->map = std::move(*map);
  index->fd = std::move(fd);
  if (auto r = load_index_tables(*index, get_u32(header + 12)); !r)
    return std::unexpected(r.error());
  return index;
}

bool index_file_cut(const CodeIndexFile& index) {
  if (index.map.cut()) return true;
  struct stat st {};
  return ::fstat(index.fd.get(), &st) == 0 && static_cast<uint64_t>(st.st_size) < index.file_length;
}

std::expected<void, IndexError> load_index_tables(CodeIndexFile& index, uint32_t file_count) {
  // The tables are read where the file is mapped; the sections were checked
  // to lie inside it.
  auto section = [&](size_t i) {
    return index.map.bytes().substr(static_cast<size_t>(index.sections[i].first),
                                    static_cast<size_t>(index.sections[i].second));
  };
  std::string_view table = section(kFiles);
  std::string_view text = section(kPaths);
  if (!platform::utf8_is_valid(text))
    return std::unexpected(make_index_error("a path is not UTF-8"));
  index.path_text = text;
  if (table.size() != uint64_t{file_count} * kFileEntrySize)
    return std::unexpected(make_index_error("the table of files is cut"));
  index.files = IndexFileTable(table);
  auto boundary = [&](uint64_t at) {
    return at == text.size() ||
           (at < text.size() && !is_continuation(static_cast<unsigned char>(text[at])));
  };
  for (uint32_t i = 0; i < file_count; ++i) {
    const IndexFileEntry f = index.files[i];
    uint64_t end = uint64_t{f.path_offset} + f.path_length;
    if (end > text.size() || !boundary(f.path_offset) || !boundary(end))
      return std::unexpected(make_index_error("a path runs past the end"));
    index.counted_files += f.status == 1 ? 1 : 0;
    if (f.status == 0 && f.size > kMostSourceBytes) index.large_files.push_back(i);
  }
  index.gram_fence = read_u32_list(section(kGramFence));
  index.symbol_fence_bytes = section(kSymbolFence);
  for (size_t at = 0; at < index.symbol_fence_bytes.size();) {
    auto length = static_cast<uint8_t>(index.symbol_fence_bytes[at]);
    if (at + 1 + length > index.symbol_fence_bytes.size())
      return std::unexpected(make_index_error("a fence name runs past the end"));
    index.symbol_fence.emplace_back(static_cast<uint32_t>(at + 1), length);
    at += 1 + length;
  }
  index.term_fence = read_u32_list(section(kTermFence));
  float divisor = index.counted_files < 2 ? 1.0f : static_cast<float>(index.counted_files);
  index.average_text_length = std::max(1.0f, static_cast<float>(index.total_text_bytes) / divisor);
  return {};
}

uint32_t find_index_path(const CodeIndexFile& index, std::string_view path) {
  uint32_t lo = 0, hi = static_cast<uint32_t>(index.files.size());
  while (lo < hi) {
    uint32_t mid = lo + (hi - lo) / 2;
    if (compare_index_paths(index.path(mid), path) < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

std::optional<DirRange> index_dir_range(const CodeIndexFile& index,
                                        const std::vector<std::string>& added,
                                        std::string_view prefix) {
  auto count = static_cast<uint32_t>(index.files.size());
  if (!prefix.ends_with('/')) return DirRange{std::string(prefix), 0, count};
  uint32_t d = find_index_path(index, prefix.substr(0, prefix.size() - 1));
  uint32_t lo = d, hi = count;  // first entry past the run
  while (lo < hi) {
    uint32_t mid = lo + (hi - lo) / 2;
    if (index.path(mid).starts_with(prefix))
      lo = mid + 1;
    else
      hi = mid;
  }
  if (lo > d) return DirRange{std::string(prefix), d, lo};
  for (const std::string& a : added)
    if (std::string_view(a).starts_with(prefix)) return DirRange{std::string(prefix), d, d};
  return std::nullopt;
}

const std::vector<float>& lookup_norm_table(const CodeIndexFile& index, float k1, float b) {
  std::call_once(index.norms_once_, [&] {
    index.norms_.reserve(index.files.size());
    for (size_t i = 0; i < index.files.size(); ++i)
      index.norms_.push_back(
          k1 * (static_cast<float>(index.files[i].size) * b / index.average_text_length + (1 - b)));
  });
  return index.norms_;
}

std::expected<std::optional<PostingSpan>, IndexError> find_gram(const CodeIndexFile& index,
                                                                uint32_t key) {
  return find_in_table(index, index.gram_fence, index.gram_count, kGrams, kGramEntrySize,
                       kGramPostings, key, "the gram fence points past the grams");
}

std::expected<std::optional<PostingSpan>, IndexError> find_term(const CodeIndexFile& index,
                                                                uint32_t key) {
  return find_in_table(index, index.term_fence, index.term_count(), kTerms, kTermEntrySize,
                       kTermPostings, key, "the term fence points past the terms");
}

std::expected<std::vector<uint32_t>, IndexError> read_gram_files(const CodeIndexFile& index,
                                                                 PostingSpan span) {
  auto bytes =
      read_at(index, index.sections[kGramPostings].first + span.start, span.end - span.start);
  if (!bytes) return std::unexpected(bytes.error());
  std::vector<uint32_t> out;
  VarintReader reader(*bytes);
  uint64_t sum = 0, value = 0;
  while (reader.next(value)) {
    sum += value;
    if (sum == 0 || sum > index.files.size()) break;  // a damaged list names no file past the table
    out.push_back(static_cast<uint32_t>(sum - 1));
  }
  return out;
}

namespace {

// Reads symbol block `block` (64 entries) and calls `each` per entry.
template <class Each>
std::expected<bool, IndexError> read_symbol_block(const CodeIndexFile& index, uint64_t block,
                                                  Each&& each) {
  uint64_t first = block * kSymbolFenceStep;
  uint64_t last = std::min<uint64_t>(index.symbol_count, first + kSymbolFenceStep);
  auto entries = read_at(index, index.sections[kSymbols].first + first * kSymbolEntrySize,
                         (last - first) * kSymbolEntrySize);
  if (!entries) return std::unexpected(entries.error());
  const char* head = entries->data();
  const char* tail = head + (last - first - 1) * kSymbolEntrySize;
  uint64_t from = get_u32(head), to = uint64_t{get_u32(tail)} + static_cast<uint8_t>(tail[4]);
  if (to < from || to > index.sections[kSymbolNames].second)
    return std::unexpected(make_index_error("a symbol block runs past the names"));
  auto names = read_at(index, index.sections[kSymbolNames].first + from, to - from);
  if (!names) return std::unexpected(names.error());
  for (uint64_t i = 0; i < last - first; ++i) {
    const char* e = head + i * kSymbolEntrySize;
    uint64_t offset = get_u32(e), length = static_cast<uint8_t>(e[4]);
    if (offset < from || offset + length > to)
      return std::unexpected(make_index_error("a symbol name runs out of its block"));
    SymbolEntry entry{names->substr(offset - from, length), static_cast<uint8_t>(e[5]),
                      get_u32(e + 8), get_u32(e + 12)};
    if (!each(entry)) return false;
  }
  return true;
}

}  // namespace

std::expected<void, IndexError> scan_symbols(const CodeIndexFile& index, std::string_view name,
                                             bool prefix,
                                             const std::function<bool(const SymbolEntry&)>& each) {
  if (index.symbol_count == 0) return {};
  size_t smaller = 0;
  size_t lo = 0, hi = index.symbol_fence.size();
  while (lo < hi) {
    size_t mid = lo + (hi - lo) / 2;
    if (index.fence_name(mid) < name)
      lo = mid + 1;
    else
      hi = mid;
  }
  smaller = lo;
  uint64_t blocks = (uint64_t{index.symbol_count} + kSymbolFenceStep - 1) / kSymbolFenceStep;
  bool stop = false;
  for (uint64_t block = smaller == 0 ? 0 : smaller - 1; block < blocks && !stop; ++block) {
    auto r = read_symbol_block(index, block, [&](const SymbolEntry& e) {
      std::string_view n = e.name;
      bool match = prefix ? n.starts_with(name) : n == name;
      if (match) {
        if (!each(e)) stop = true;
      } else if (n > name) {
        stop = true;
      }
      return !stop;
    });
    if (!r) return std::unexpected(r.error());
  }
  return {};
}

std::expected<std::vector<SymbolEntry>, IndexError> read_all_symbols(const CodeIndexFile& index) {
  std::vector<SymbolEntry> out;
  out.reserve(index.symbol_count);
  uint64_t blocks = (uint64_t{index.symbol_count} + kSymbolFenceStep - 1) / kSymbolFenceStep;
  for (uint64_t block = 0; block < blocks; ++block) {
    auto r = read_symbol_block(index, block, [&](const SymbolEntry& e) {
      out.push_back(e);
      return true;
    });
    if (!r) return std::unexpected(r.error());
  }
  return out;
}

}  // namespace vx::tools::index
