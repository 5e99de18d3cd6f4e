// Symbol extraction of the code index: a file's language from its name, and
// the definition (kind and name) a single line starts, by shallow rules.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vx::tools::index {

enum class LanguageCode : uint8_t {
  None = 0,
  Rust = 1,
  Script = 2,
  Python = 3,
  Go = 4,
  KeywordLanguage = 5,
  CFamily = 6,
  JavaFamily = 7,
  Ruby = 8,
  Shell = 9,
  Markdown = 10,
};

enum class SymbolKind : uint8_t {
  None = 0,
  Function = 1,
  Method = 2,
  Struct = 3,
  Enum = 4,
  Trait = 5,
  Type = 6,
  Class = 7,
  Interface = 8,
  Module = 9,
  Constant = 10,
  Static = 11,
  Macro = 12,
  Variable = 13,
  Impl = 14,
  Heading = 15,
};

struct SymbolHit {
  SymbolKind kind = SymbolKind::None;
  std::string_view name;  // a stretch of the line given
};

// Lines longer than this are never looked at.
inline constexpr size_t kMaxSymbolLine = 400;

LanguageCode language_of_path(std::string_view path);
std::optional<SymbolHit> extract_symbols(LanguageCode language, std::string_view line);

std::optional<std::string_view> first_identifier(std::string_view text);
std::optional<std::string_view> read_symbol_name(std::string_view text);
std::optional<SymbolHit> keyword_definition(std::string_view text);
std::optional<std::string_view> c_function_name(std::string_view line, bool accept_declarations);

// Calls `each(line_number, hit)` for every definition of a file's content,
// skipping long lines and, in Markdown, fenced blocks.
template <class Each>
void for_each_symbol(LanguageCode language, std::string_view content, Each&& each) {
  if (language == LanguageCode::None) return;
  bool fenced = false;
  uint64_t number = 0;
  size_t at = 0;
  for (;;) {
    size_t nl = content.find('\n', at);
    std::string_view line =
        content.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at);
    ++number;
    if (line.size() <= kMaxSymbolLine) {
      bool skip = false;
      if (language == LanguageCode::Markdown) {
        size_t b = line.find_first_not_of(" \t\n\f\r");
        std::string_view rest = b == std::string_view::npos ? std::string_view() : line.substr(b);
        if (rest.starts_with("```") || rest.starts_with("~~~")) {
          fenced = !fenced;
          skip = true;
        } else {
          skip = fenced;
        }
      }
      if (!skip)
        if (auto hit = extract_symbols(language, line)) each(number, *hit);
    }
    if (nl == std::string_view::npos) break;
    at = nl + 1;
  }
}

}  // namespace vx::tools::index
