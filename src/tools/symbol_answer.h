// The answer of a symbol lookup: where the name is defined and, when asked,
// where it is used. Data only, shared by the code index that finds it and
// the symbol tool that words it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/search_records.h"

namespace vx::tools {

struct SymbolDefinition {
  std::string path;  // relative to the index's root
  uint64_t line = 0;
  std::string text;
};

struct SymbolAnswer {
  enum class Mode { Exact, Start, Part, Words };
  std::vector<SymbolDefinition> definitions;
  uint64_t more = 0;
  Mode mode = Mode::Exact;
  std::vector<SearchMatch> uses;
};

}  // namespace vx::tools
