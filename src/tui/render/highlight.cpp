// The lexer looks at one byte position at a time and only ever moves forward, so a line costs
// time linear in its length whatever it holds; unclosed strings and comments simply run to
// the end of the line.
#include "tui/render/highlight.h"

#include <algorithm>

#include "platform/text/text.h"

namespace vx::tui {
namespace {

using sv = std::string_view;

constexpr sv kHash[] = {"#"};
constexpr sv kSlashes[] = {"//"};
constexpr sv kDashes[] = {"--"};
constexpr sv kHashSemicolon[] = {"#", ";"};

constexpr sv kShellWords[] = {"case",   "do",     "done", "elif",     "else", "esac", "exit",
                              "export", "fi",     "for",  "function", "if",   "in",   "local",
                              "return", "source", "then", "until",    "while"};
constexpr sv kJsWords[] = {
    "async",      "await",     "break", "case",     "catch", "class",      "const",   "continue",
    "default",    "delete",    "do",    "else",     "enum",  "export",     "extends", "false",
    "finally",    "for",       "from",  "function", "if",    "implements", "import",  "in",
    "instanceof", "interface", "let",   "new",      "null",  "of",         "return",  "static",
    "switch",     "this",      "throw", "true",     "try",   "type",       "typeof",  "undefined",
    "var",        "void",      "while", "yield"};
constexpr sv kPythonWords[] = {
    "and",  "as",     "assert", "async",  "await",  "break",   "class",    "continue", "def",
    "del",  "elif",   "else",   "except", "False",  "finally", "for",      "from",     "global",
    "if",   "import", "in",     "is",     "lambda", "None",    "nonlocal", "not",      "or",
    "pass", "raise",  "return", "True",   "try",    "while",   "with",     "yield",    "self"};
constexpr sv kRubyWords[] = {"begin",  "class", "def",  "do",     "else",  "elsif",   "end",
                             "ensure", "false", "if",   "module", "nil",   "require", "rescue",
                             "return", "self",  "true", "unless", "while", "yield"};
constexpr sv kSqlWords[] = {"alter",   "and",      "as",     "asc",  "by",    "create", "delete",
                            "desc",    "distinct", "drop",   "from", "group", "having", "in",
                            "index",   "inner",    "insert", "into", "join",  "key",    "left",
                            "limit",   "not",      "null",   "on",   "or",    "order",  "outer",
                            "primary", "right",    "select", "set",  "table", "union",  "update",
                            "values",  "where",    "with"};
constexpr sv kJsonWords[] = {"true", "false", "null"};
constexpr sv kConfigWords[] = {"true", "false", "null", "yes", "no", "on", "off"};
constexpr sv kCWords[] = {
    "auto",      "bool",     "break",   "case",      "catch",      "char",     "class",
    "const",     "continue", "default", "delete",    "do",         "double",   "else",
    "enum",      "extends",  "extern",  "false",     "final",      "finally",  "float",
    "for",       "fun",      "func",    "if",        "implements", "import",   "int",
    "interface", "let",      "long",    "namespace", "new",        "null",     "nullptr",
    "override",  "package",  "private", "protected", "public",     "return",   "short",
    "signed",    "sizeof",   "static",  "struct",    "switch",     "template", "this",
    "throw",     "throws",   "true",    "try",       "typedef",    "typename", "union",
    "unsigned",  "using",    "val",     "var",       "virtual",    "void",     "while"};
constexpr sv kGoWords[] = {"break",  "case",    "chan",  "const",       "continue",  "default",
                           "defer",  "else",    "false", "fallthrough", "for",       "func",
                           "go",     "goto",    "if",    "import",      "interface", "map",
                           "nil",    "package", "range", "return",      "select",    "struct",
                           "switch", "true",    "type",  "var"};
constexpr sv kRustWords[] = {"as",     "async",  "await", "break",  "const",  "continue", "crate",
                             "dyn",    "else",   "enum",  "extern", "false",  "fn",       "for",
                             "if",     "impl",   "in",    "let",    "loop",   "match",    "mod",
                             "move",   "mut",    "pub",   "ref",    "return", "self",     "Self",
                             "static", "struct", "super", "trait",  "true",   "type",     "unsafe",
                             "use",    "where",  "while", "Some",   "None",   "Ok",       "Err"};

constexpr HighlightLanguage kShell{"shell", "", "", kHash, kShellWords, "\"'"};
constexpr HighlightLanguage kJavaScript{"javascript", "/*", "*/", kSlashes, kJsWords, "\"'`"};
constexpr HighlightLanguage kPython{"python", "", "", kHash, kPythonWords, "\"'", false, true};
constexpr HighlightLanguage kDiff{"diff", "", "", {}, {}, "", false, false, false, true};
constexpr HighlightLanguage kRuby{"ruby", "", "", kHash, kRubyWords, "\"'"};
constexpr HighlightLanguage kSql{"sql", "/*", "*/", kDashes, kSqlWords, "\"'", true};
constexpr HighlightLanguage kJson{"json", "", "", kSlashes, kJsonWords, "\"'"};
constexpr HighlightLanguage kConfig{"config", "", "", kHashSemicolon, kConfigWords, "\"'"};
constexpr HighlightLanguage kC{"c", "/*", "*/", kSlashes, kCWords, "\"'"};
constexpr HighlightLanguage kGo{"go", "/*", "*/", kSlashes, kGoWords, "\"'`"};
constexpr HighlightLanguage kRust{"rust", "/*",  "*/",  kSlashes, kRustWords,
                                  "\"'",  false, false, true};

struct NamedLanguage {
  sv name;
  const HighlightLanguage* language;
};

constexpr NamedLanguage kNames[] = {
    {"sh", &kShell},
    {"zsh", &kShell},
    {"bash", &kShell},
    {"fish", &kShell},
    {"shell", &kShell},
    {"console", &kShell},
    {"js", &kJavaScript},
    {"ts", &kJavaScript},
    {"jsx", &kJavaScript},
    {"mjs", &kJavaScript},
    {"cjs", &kJavaScript},
    {"tsx", &kJavaScript},
    {"javascript", &kJavaScript},
    {"typescript", &kJavaScript},
    {"py", &kPython},
    {"python", &kPython},
    {"python3", &kPython},
    {"diff", &kDiff},
    {"patch", &kDiff},
    {"rb", &kRuby},
    {"ruby", &kRuby},
    {"sql", &kSql},
    {"sqlite", &kSql},
    {"postgres", &kSql},
    {"json", &kJson},
    {"jsonc", &kJson},
    {"json5", &kJson},
    {"ini", &kConfig},
    {"yml", &kConfig},
    {"toml", &kConfig},
    {"yaml", &kConfig},
    {"conf", &kConfig},
    {"make", &kConfig},
    {"makefile", &kConfig},
    {"dockerfile", &kConfig},
    {"c", &kC},
    {"h", &kC},
    {"cc", &kC},
    {"kt", &kC},
    {"cs", &kC},
    {"cpp", &kC},
    {"c++", &kC},
    {"cxx", &kC},
    {"hpp", &kC},
    {"zig", &kC},
    {"java", &kC},
    {"dart", &kC},
    {"swift", &kC},
    {"scala", &kC},
    {"kotlin", &kC},
    {"csharp", &kC},
    {"go", &kGo},
    {"golang", &kGo},
    {"rs", &kRust},
    {"rust", &kRust},
};

bool ascii_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool ascii_digit(char c) {
  return c >= '0' && c <= '9';
}
bool word_byte(char c) {
  return ascii_letter(c) || ascii_digit(c) || c == '_';
}
bool comment_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

char render_highlight_ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool same_ignoring_case(sv a, sv b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return render_highlight_ascii_lower(x) == render_highlight_ascii_lower(y);
         });
}

bool is_keyword(const HighlightLanguage& lang, sv word) {
  for (sv k : lang.keywords) {
    if (lang.ignore_case ? same_ignoring_case(k, word) : k == word) return true;
  }
  return false;
}

// The end of a token that closes with `closer` searched from `from`: just after it, or the
// line's end with `closed` false.
std::size_t run_to(sv line, std::size_t from, sv closer, bool& closed) {
  const std::size_t at = line.find(closer, from);
  closed = at != sv::npos;
  return closed ? at + closer.size() : line.size();
}

// A quoted string from the opening quote at `l`: to the next unescaped equal quote, or to
// the end of the line.
std::size_t string_end(sv line, std::size_t l) {
  const char quote = line[l];
  std::size_t i = l + 1;
  while (i < line.size()) {
    if (line[i] == '\\') {
      i += 2;
    } else if (line[i] == quote) {
      return i + 1;
    } else {
      ++i;
    }
  }
  return line.size();
}

struct Token {
  std::size_t start = 0, end = 0;
  StyleSlot slot = StyleSlot::text;
  bool styled = false;
};

// The token starting at `l` in the normal state, or none (end == start) when the byte is
// skipped. Updates the state when a block comment or a triple-quoted string stays open.
Token token_at(sv line, std::size_t l, const HighlightLanguage& lang, HighlightState& state) {
  const bool after_space = l == 0 || comment_space(line[l - 1]);
  const sv rest = line.substr(l);
  for (sv prefix : lang.line_comments) {
    if ((after_space || prefix.front() != '#') && rest.starts_with(prefix)) {
      return {l, line.size(), StyleSlot::comment, true};
    }
  }
  if (!lang.block_start.empty() && rest.starts_with(lang.block_start)) {
    bool closed;
    const std::size_t end = run_to(line, l + lang.block_start.size(), lang.block_end, closed);
    if (!closed) state = {HighlightState::BlockComment, 0};
    return {l, end, StyleSlot::comment, true};
  }
  if (lang.triple_quotes && (rest.starts_with("\"\"\"") || rest.starts_with("'''"))) {
    bool closed;
    const std::size_t end = run_to(line, l + 3, rest.substr(0, 3), closed);
    if (!closed) state = {HighlightState::TripleQuoted, rest[0]};
    return {l, end, StyleSlot::literal, true};
  }
  const char c = line[l];
  if (lang.quotes.find(c) != sv::npos) {
    const bool opens = !(lang.char_literals && c == '\'') ||
                       (l + 1 < line.size() && line[l + 1] == '\\') ||
                       (l + 2 < line.size() && line[l + 2] == '\'');
    if (opens) return {l, string_end(line, l), StyleSlot::literal, true};
  }
  if (l > 0 && word_byte(line[l - 1])) return {l, l};
  if (ascii_digit(c)) {
    std::size_t end = l + 1;
    while (end < line.size() && (word_byte(line[end]) || line[end] == '.')) ++end;
    return {l, end, StyleSlot::literal, true};
  }
  if (ascii_letter(c) || c == '_') {
    std::size_t end = l + 1;
    while (end < line.size() && word_byte(line[end])) ++end;
    const bool keyword = is_keyword(lang, line.substr(l, end - l));
    return {l, end, StyleSlot::keyword, keyword};
  }
  return {l, l};
}

void push_token(sv text, StyleSlot slot, const Theme& theme, sv base_escape, std::string& out) {
  out += theme.style(slot);
  platform::push_terminal_safe(text, out);
  out += theme.reset;
  out += base_escape;
}

}  // namespace

const HighlightLanguage* highlight_language(std::string_view info) {
  const std::size_t end = info.find_first_of(" {,");
  const sv word = info.substr(0, end);
  if (word.empty()) return nullptr;
  for (const NamedLanguage& n : kNames) {
    if (same_ignoring_case(n.name, word)) return n.language;
  }
  return nullptr;
}

void highlight_line(std::string_view line, const HighlightLanguage& lang, HighlightState& state,
                    const Theme& theme, std::string_view base_escape, std::string& out) {
  if (lang.whole_line_diff) {
    const char first = line.empty() ? '\0' : line.front();
    if (first == '+' || first == '-' || first == '@') {
      const StyleSlot slot = first == '+'   ? StyleSlot::added
                             : first == '-' ? StyleSlot::removed
                                            : StyleSlot::keyword;
      push_token(line, slot, theme, base_escape, out);
    } else {
      platform::push_terminal_safe(line, out);
    }
    return;
  }
  std::size_t pos = 0, l = 0;
  while (l < line.size()) {
    Token token;
    bool closed;
    if (state.mode == HighlightState::TripleQuoted) {
      const char q[3] = {state.quote, state.quote, state.quote};
      token = {l, run_to(line, l, sv(q, 3), closed), StyleSlot::literal, true};
      if (closed) state = {};
    } else if (state.mode == HighlightState::BlockComment) {
      token = {l, run_to(line, l, lang.block_end, closed), StyleSlot::comment, true};
      if (closed) state = {};
    } else {
      token = token_at(line, l, lang, state);
      if (token.end == token.start) {
        ++l;
        continue;
      }
    }
    if (token.styled) {
      platform::push_terminal_safe(line.substr(pos, token.start - pos), out);
      push_token(line.substr(token.start, token.end - token.start), token.slot, theme, base_escape,
                 out);
      pos = token.end;
    }
    l = token.end;
  }
  platform::push_terminal_safe(line.substr(pos), out);
}

void highlight_code_line(std::string_view line, const HighlightLanguage* language,
                         HighlightState& state, const Theme& theme, std::string& out) {
  const std::string& code = theme.style(StyleSlot::code);
  out += code;
  if (language) {
    highlight_line(line, *language, state, theme, code, out);
  } else {
    platform::push_terminal_safe(line, out);
  }
  out += theme.reset;
}

}  // namespace vx::tui
