// The index build: walks the project, reads each file once, records its
// trigrams while the word thread takes its words and symbols, and writes
// index.v3.bin atomically.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/channel.h"
#include "tools/index/format.h"
#include "tools/index/words.h"

namespace vx::tools::index {

struct CodeIndexState;

struct ListedFile {
  std::string path;  // relative, as the walk yields it
  uint64_t size = 0;
  uint64_t mtime_ns = 0;
};

struct FileJob {
  uint32_t file = 0;
  std::string content;
};

struct SymbolRecord {
  uint32_t name_offset = 0;
  uint32_t file = 0;
  uint8_t length = 0;
  uint8_t kind = 0;
  uint32_t line = 0;
};

struct WordTables {
  std::vector<SymbolRecord> symbols;
  std::string names;
  WordCounter counter;
};

struct GramRecord {
  std::string postings;
  uint32_t key = 0;
  uint32_t last_file = 0;  // 1-based; 0: none yet
};

// The trigram postings under construction: a flat slot per 24-bit key.
class GramTable {
 public:
  GramTable();
  ~GramTable();
  GramTable(const GramTable&) = delete;
  GramTable& operator=(const GramTable&) = delete;
  // Records the trigrams of file number `file` (0-based).
  void add_file(uint32_t file, std::string_view content);
  void release_slots();
  std::vector<GramRecord>& records() { return records_; }

 private:
  uint32_t* slots_ = nullptr;
  std::vector<GramRecord> records_;
  std::vector<uint32_t> touched_;  // gram ids plus one, of this file's new trigrams
  std::vector<uint32_t> keys_;     // their keys, whose top bits are cleared after the file
};

// The body of the word thread: the symbols and term postings of every job.
WordTables index_words_worker(const std::vector<ListedFile>& files, platform::Channel<FileJob>& jobs,
                              platform::Channel<std::string>& buffers);
// Turns one file's counted words into postings for document `file` + 1.
void write_file_postings(WordCounter& counter, uint32_t file);

struct BuildData {
  uint32_t file_count = 0;
  uint64_t total_text_bytes = 0;
  std::string file_table;
  std::string path_bytes;
};

// Writes the whole index into the open temporary file `fd`; the first write error.
std::expected<void, IndexError> write_code_index(int fd, BuildData data, GramTable& grams,
                                                 WordTables words);

// Builds the index file at `index_file` from the state's root; false when it
// was cancelled after its data were durable and nothing was replaced.
std::expected<bool, IndexError> build_code_index(const std::filesystem::path& index_file,
                                                 CodeIndexState& state);

}  // namespace vx::tools::index
