// The symbol and outline answers.
#include "tools/symbol_tools.h"

#include <fmt/format.h>

namespace vx::tools {
namespace {

bool word_char(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '$';
}

}  // namespace

bool contains_word(std::string_view text, std::string_view name) {
  if (name.empty()) return false;
  size_t at = 0;
  while ((at = text.find(name, at)) != std::string_view::npos) {
    bool before = at > 0 && word_char(static_cast<unsigned char>(text[at - 1]));
    size_t end = at + name.size();
    bool after = end < text.size() && word_char(static_cast<unsigned char>(text[end]));
    if (!before && !after) return true;
    at = end;
  }
  return false;
}

core::ToolOutput symbol_answer_text(const SymbolAnswer& a, std::string_view name) {
  if (a.definitions.empty() && a.uses.empty())
    return core::ToolOutput::ok(
        fmt::format("no definition of `{}` in the code index; grep finds text", name));
  std::string text;
  if (!a.definitions.empty()) {
    switch (a.mode) {
      case SymbolAnswer::Mode::Exact:
        break;
      case SymbolAnswer::Mode::Start:
        text += fmt::format("no `{}` itself; names it begins:\n", name);
        break;
      case SymbolAnswer::Mode::Part:
        text += fmt::format("no `{}`; names that hold it:\n", name);
        break;
      case SymbolAnswer::Mode::Words:
        text += fmt::format("no name `{}`; files by its words:\n", name);
        break;
    }
  }
  for (const auto& d : a.definitions) text += fmt::format("{}:{}: {}\n", d.path, d.line, d.text);
  if (a.more > 0) {
    text +=
        a.mode == SymbolAnswer::Mode::Words
            ? fmt::format("… {} more files: add a word\n", a.more)
            : fmt::format("… {} more: name the owner (`Type::name`) or a longer name\n", a.more);
  }
  if (a.definitions.empty()) text += fmt::format("no definition of `{}` found\n", name);
  if (!a.uses.empty()) {
    text += "uses:\n";
    for (const auto& u : a.uses) text += fmt::format("{}:{}:{}\n", u.path, u.line, u.text);
  }
  return core::ToolOutput::ok(std::move(text));
}

}  // namespace vx::tools
