// Queries through a loaded code index: the grep search that reads only the
// files the trigram postings name (and those changed or added since the
// build), and the file listing of find.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tools/context.h"
#include "tools/glob.h"
#include "tools/index/format.h"
#include "tools/search.h"

namespace vx::tools::index {

class CodeIndexFile;
struct ChangeScan;

struct SearchScope {
  std::string root;
  std::string prefix;  // empty, or a directory relative to the root ending in '/'
  uint32_t start = 0;
  uint32_t end = 0;
};

struct CannotAnswer {};
struct PatternError {
  std::string text;
};
using QueryOutcome = std::variant<CannotAnswer, PatternError, SearchResult>;

// Whether the postings can narrow the plan's files: false exactly where
// read_gram_postings gives none, known before any index is opened.
bool plan_narrows(const LiteralPlan& plan, bool ignore_case);

// None: the index cannot narrow the plan; else the candidate files, ascending.
std::expected<std::optional<std::vector<uint32_t>>, IndexError> read_gram_postings(
    const CodeIndexFile& index, const LiteralPlan& plan, bool ignore_case);

// The candidates are read by `workers` threads (0: as many as the cores
// allow, up to four); the result is the same for any number.
QueryOutcome query_code_index(const CodeIndexFile& index, const ChangeScan& scan,
                              const SearchScope& scope, std::string_view pattern,
                              const SearchOptions& options, unsigned workers = 0);

// The files under the scope in path order, less removed ones, with added ones merged in.
IndexFileList list_index_files(const CodeIndexFile& index, const ChangeScan& scan,
                             const SearchScope& scope, const std::optional<std::string>& glob,
                             uint64_t limit);

}  // namespace vx::tools::index

namespace vx::tools::index {

enum class SymbolMatchMode : uint8_t { Exact = 0, Prefix = 1, Fuzzy = 2 };

struct IndexSymbolHit {
  uint32_t file = 0;
  uint32_t line = 0;
  uint8_t kind = 0;
};

bool symbol_name_matches(SymbolMatchMode mode, std::string_view name, std::string_view query);
// At most 4,096 hits in symbol-table order.
std::expected<std::vector<IndexSymbolHit>, IndexError> read_index_symbols(const CodeIndexFile& index,
                                                                          std::string_view query,
                                                                          SymbolMatchMode mode);

// The outline of a file or of every file under a directory, within `budget` bytes.
std::expected<std::string, std::string> outline_files(const std::string& path, uint64_t budget);
void outline_text(uint8_t language, std::string_view content, std::string_view indent,
                  std::string& out);

}  // namespace vx::tools::index
