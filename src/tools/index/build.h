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
  std::string symbol_names;    // the names of the file's symbols, each ended by '\n'
  bool symbols_taken = false;  // false: the word thread takes the symbols too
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
  // Puts the records in key order (for joining runs and for the writer).
  void sort_records();
  std::vector<GramRecord>& records() { return records_; }

 private:
  uint32_t* slots_ = nullptr;  // gram id plus one by key; 0: none yet
  uint64_t* seen_ = nullptr;   // one bit per key: met in the file being added
  std::vector<GramRecord> records_;
  std::vector<uint32_t> fresh_;  // this file's distinct keys, then their gram ids
  std::vector<unsigned char> folded_;  // the file's bytes, ASCII capitals lowered
};

// Records the symbols of file number `file` in `tables` (names over 255
// bytes are left out) and appends every symbol's name, ended by '\n', to
// `names` for the word thread.
void take_symbols(WordTables& tables, uint32_t file, std::string_view path,
                  std::string_view content, std::string& names);
// The body of the word thread: the term postings of every job, and the
// symbols of those whose symbols were not taken; each job comes back through
// `done` with its buffers.
WordTables index_words_worker(const std::vector<ListedFile>& files,
                              platform::Channel<FileJob>& jobs, platform::Channel<FileJob>& done);
// Turns one file's counted words into postings for document `file` + 1.
void write_file_postings(WordCounter& counter, uint32_t file);
// Writes each term's pending document into its postings.
void finish_term_postings(WordCounter& counter);
// Settles the counter's postings and puts its terms in key order; the
// counter then serves only joining and the writer.
void sort_terms(WordCounter& counter);
// The symbol table's order: by name (bytes, shorter first), file, line.
bool symbol_before(const WordTables& words, const SymbolRecord& a, const SymbolRecord& b);
void sort_symbols(WordTables& words);
// The first eight bytes of a symbol's name, big-endian and padded with zeros:
// ordering by it agrees with `symbol_before` wherever the two differ.
uint64_t symbol_name_head(const WordTables& words, const SymbolRecord& r);
// Sorts packed 64-bit keys ascending (a radix sort).
void sort_packed(std::vector<uint64_t>& values);

struct BuildData {
  uint32_t file_count = 0;
  uint64_t total_text_bytes = 0;
  std::string file_table;
  std::string path_bytes;
};

// Writes the whole index into the open temporary file `fd` (the symbols already in the
// table's order); the first write error.
std::expected<void, IndexError> write_code_index(int fd, BuildData data, GramTable& grams,
                                                 WordTables words);

// Builds the index file at `index_file` from the state's root; false when it
// was cancelled after its data were durable and nothing was replaced. The
// files are read in `parts` runs side by side (0: as the tree and the
// processors suit); the file is the same for any number.
std::expected<bool, IndexError> build_code_index(const std::filesystem::path& index_file,
                                                 CodeIndexState& state, uint32_t parts = 0);

}  // namespace vx::tools::index
