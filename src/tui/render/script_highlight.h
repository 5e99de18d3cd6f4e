// Light colours for a shell command shown line by line (the permission
// prompt's preview): comments, strings, numbers, keywords, options and
// paths, strings that run across lines, and here-documents whose bodies are
// coloured in the language of the program that reads them.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "tui/render/highlight.h"
#include "tui/render/theme.h"

namespace vx::tui {

struct HereDocument {
  std::string terminator;
  const HighlightLanguage* language = nullptr;  // none: the body is copied as it is
  bool strip_tabs = false;                      // opened with "<<-"
};

// What carries from one line of the command to the next.
struct ScriptState {
  char open_quote = 0;  // a string a previous line opened and did not close
  std::optional<HereDocument> active;
  std::deque<HereDocument> pending;
  HighlightState body;
};

// Appends one line of the command, made terminal-safe and coloured.
void highlight_script_line(std::string_view line, ScriptState& state, const Theme& theme,
                           std::string& out);

// The language of a here-document's body: the interpreter the command
// feeds, else the file it writes, else the delimiter read as a language's
// name. `at` is where its "<<" stands in the line.
[[nodiscard]] const HighlightLanguage* here_document_language(std::string_view line,
                                                               std::size_t at,
                                                               std::string_view delimiter);

}  // namespace vx::tui
