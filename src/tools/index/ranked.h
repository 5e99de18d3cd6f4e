// Ranked word search through the code index: files ranked by BM25 over the
// term postings (changed and added files scored from their content), each
// with one or two snippet lines. The symbol tool's answer to a query of words.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "tools/index/format.h"

namespace vx::tools::index {

class CodeIndexFile;
struct ChangeScan;

struct RankedFile {
  uint8_t source = 0;  // 0: a file of the index, 1: an added path
  uint32_t added = 0;  // the position in the scan's added paths, for source 1
  float score = 0;
  uint32_t id = 0;  // the file number, or the added path's place in the file table
};

struct WordHit {
  std::string path;  // relative to the root
  uint32_t line = 0;
  std::string snippet;
};

struct WordResult {
  std::vector<WordHit> hits;
  uint64_t more = 0;  // ranked files left out by the limit
};

// Whether a relative path is test-like: tests, examples, benchmarks and
// outside code kept in the project, ranked after the project's own files.
bool is_test_path(std::string_view path);

// A line as a snippet: blanks trimmed at both ends, invalid UTF-8 replaced,
// cut after 200 bytes with "…".
std::string snippet_text(std::string_view line);

// Reads only the index for its files; changed and added files are read from
// `root`. An index error ends the query.
std::expected<WordResult, IndexError> index_query(const CodeIndexFile& index,
                                                  const ChangeScan& scan, const std::string& root,
                                                  std::string_view query, uint64_t limit);

}  // namespace vx::tools::index
