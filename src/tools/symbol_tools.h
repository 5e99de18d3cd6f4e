// The symbol and outline tools as the model reads them: the wording of a
// symbol lookup's answer and of an outline. The lookup itself and the outline
// walk belong to the code index, reached through CodeIndexService.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/toolset/types.h"
#include "tools/symbol_answer.h"

namespace vx::tools {

// True when some occurrence of `name` in `text` has no word character
// (ASCII letters and digits, '_', '$') right before or after it.
bool contains_word(std::string_view text, std::string_view name);

core::ToolOutput symbol_answer_text(const SymbolAnswer& answer, std::string_view name);

}  // namespace vx::tools
