// The symbol tool's lookup through a loaded code index: definitions by exact
// name, then names it begins, then names that hold it, with changed and added
// files read afresh; ranked words when nothing is defined; uses on request.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "tools/symbol_tools.h"

namespace vx::tools::index {

class CodeIndexFile;
struct ChangeScan;

// `name` trimmed; `limit` at least 1. The error is the answer's text.
std::expected<SymbolAnswer, std::string> lookup_symbol(const CodeIndexFile& index,
                                                       const ChangeScan& scan,
                                                       const std::string& root,
                                                       std::string_view name, bool refs,
                                                       uint64_t limit);

}  // namespace vx::tools::index
