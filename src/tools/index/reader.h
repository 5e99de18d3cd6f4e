// The code index reader: opens index.v3.bin, checks its header and bounds,
// reads the small tables where the file is mapped and the rest on demand.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/mapped_file.h"
#include "platform/unique_fd.h"
#include "tools/index/format.h"

namespace vx::tools::index {

struct DirRange {
  std::string prefix;  // ends with '/', or empty
  uint32_t start = 0;
  uint32_t end = 0;
};

// The place of one posting list in its postings section.
struct PostingSpan {
  uint64_t start = 0;
  uint64_t end = 0;
};

struct SymbolEntry {
  std::string name;
  uint8_t kind = 0;
  uint32_t file = 0;
  uint32_t line = 0;
};

// The table of files where it lies in the mapped index, each entry decoded
// when asked for: a copy of the whole table cost more than the search that
// reads a few entries of it.
class IndexFileTable {
 public:
  IndexFileTable() = default;
  explicit IndexFileTable(std::string_view bytes) : bytes_(bytes) {}
  size_t size() const { return bytes_.size() / kFileEntrySize; }
  IndexFileEntry operator[](size_t i) const {
    const char* e = bytes_.data() + i * kFileEntrySize;
    return {get_u32(e),
            get_u16(e + 4),
            static_cast<uint8_t>(e[6]),
            static_cast<uint8_t>(e[7]),
            get_u64(e + 8),
            get_u64(e + 16),
            get_u64(e + 24)};
  }
  std::string_view path_in(std::string_view text, size_t i) const {
    const char* e = bytes_.data() + i * kFileEntrySize;
    return text.substr(get_u32(e), get_u16(e + 4));
  }

 private:
  std::string_view bytes_;
};

// One loaded index; immutable after opening but for the norm table. The
// views below are into `map` and live as long as it.
class CodeIndexFile {
 public:
  IndexFileTable files;
  std::string_view path_text;
  std::vector<uint32_t> gram_fence;
  std::string_view symbol_fence_bytes;
  std::vector<std::pair<uint32_t, uint8_t>> symbol_fence;
  std::vector<uint32_t> term_fence;
  std::pair<uint64_t, uint64_t> sections[kSectionCount] = {};
  uint64_t built_at_ms = 0;
  uint64_t total_text_bytes = 0;
  uint64_t file_length = 0;
  uint32_t gram_count = 0;
  uint32_t symbol_count = 0;
  uint32_t counted_files = 0;
  // Files the build passed over for their size alone (status 0, over the
  // bound of a source file), ascending: grep reads them as the walk would.
  std::vector<uint32_t> large_files;
  float average_text_length = 1.0f;
  platform::UniqueFd fd;
  platform::MappedFile map;

  std::string_view path(uint32_t file) const { return files.path_in(path_text, file); }
  std::string_view fence_name(size_t i) const {
    return symbol_fence_bytes.substr(symbol_fence[i].first, symbol_fence[i].second);
  }
  uint32_t term_count() const {
    return static_cast<uint32_t>(sections[kTerms].second / kTermEntrySize);
  }

 private:
  friend const std::vector<float>& lookup_norm_table(const CodeIndexFile&, float, float);
  mutable std::once_flag norms_once_;
  mutable std::vector<float> norms_;
};

std::expected<std::shared_ptr<CodeIndexFile>, IndexError> open_code_index(
    const std::filesystem::path& index_dir);
std::expected<void, IndexError> load_index_tables(CodeIndexFile& index, uint32_t file_count);
// The file was cut shorter than it was when opened (by another program: a
// rebuild replaces it by a rename), or a read of its mapping went past its end.
bool index_file_cut(const CodeIndexFile& index);

uint32_t find_index_path(const CodeIndexFile& index, std::string_view path);
std::optional<DirRange> index_dir_range(const CodeIndexFile& index,
                                        const std::vector<std::string>& added,
                                        std::string_view prefix);
const std::vector<float>& lookup_norm_table(const CodeIndexFile& index, float k1, float b);

std::expected<std::string, IndexError> read_at(const CodeIndexFile& index, uint64_t offset,
                                               uint64_t length);
std::vector<uint32_t> read_u32_list(std::string_view bytes);

// The posting list of a gram or a term (relative to its postings section),
// none when the key is not in the index.
std::expected<std::optional<PostingSpan>, IndexError> find_gram(const CodeIndexFile& index,
                                                                uint32_t key);
std::expected<std::optional<PostingSpan>, IndexError> find_term(const CodeIndexFile& index,
                                                                uint32_t key);
// The file numbers of a gram posting list.
std::expected<std::vector<uint32_t>, IndexError> read_gram_files(const CodeIndexFile& index,
                                                                 PostingSpan span);

// Symbols whose name equals `name`, or starts with it when `prefix`; calls
// `each` until it returns false.
std::expected<void, IndexError> scan_symbols(const CodeIndexFile& index, std::string_view name,
                                             bool prefix,
                                             const std::function<bool(const SymbolEntry&)>& each);
// Every symbol of the index in table order (for fuzzy lookups and outlines).
std::expected<std::vector<SymbolEntry>, IndexError> read_all_symbols(const CodeIndexFile& index);

}  // namespace vx::tools::index
