// Symbol extraction of the code index: per-language rules that look at the
// leading words and the last bytes of one line, never at its neighbours.
#include "tools/index/symbols.h"

#include <algorithm>
#include <initializer_list>

namespace vx::tools::index {
namespace {

using Hit = std::optional<SymbolHit>;
using Name = std::optional<std::string_view>;

bool is_white(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

bool is_ident(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '$';
}

std::string_view trim_left(std::string_view t) {
  size_t i = 0;
  while (i < t.size() && is_white(t[i])) ++i;
  return t.substr(i);
}

std::string_view trim_right(std::string_view t) {
  size_t n = t.size();
  while (n > 0 && is_white(t[n - 1])) --n;
  return t.substr(0, n);
}

std::string_view first_word(std::string_view t) {
  size_t i = 0;
  while (i < t.size() && is_ident(t[i])) ++i;
  return t.substr(0, i);
}

bool is_name(std::string_view w) { return !w.empty() && !(w[0] >= '0' && w[0] <= '9'); }

bool one_of(std::string_view w, std::initializer_list<std::string_view> words) {
  return std::find(words.begin(), words.end(), w) != words.end();
}

// The text after the first word, its white space dropped.
std::string_view after_word(std::string_view t, std::string_view w) {
  return trim_left(t.substr(w.size()));
}

// Drops leading words of `modifiers` again and again.
std::string_view drop_modifiers(std::string_view t, std::initializer_list<std::string_view> modifiers) {
  for (;;) {
    std::string_view w = first_word(t);
    if (w.empty() || !one_of(w, modifiers)) return t;
    t = after_word(t, w);
  }
}

Name leading_name(std::string_view t) {
  std::string_view w = first_word(trim_left(t));
  if (!is_name(w)) return std::nullopt;
  return w;
}

Hit hit(SymbolKind kind, Name name) {
  if (!name) return std::nullopt;
  return SymbolHit{kind, *name};
}

// The position of the '>' that closes the '<' at the start of `t`.
size_t matching_angle(std::string_view t) {
  int depth = 0;
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i] == '<') ++depth;
    else if (t[i] == '>' && --depth == 0) return i;
  }
  return std::string_view::npos;
}

std::string_view drop_angles(std::string_view t) {
  if (!t.starts_with('<')) return t;
  size_t close = matching_angle(t);
  return close == std::string_view::npos ? t : trim_left(t.substr(close + 1));
}

// The position of the first "for" standing as a word of its own.
size_t find_for_word(std::string_view t) {
  for (size_t at = t.find("for"); at != std::string_view::npos; at = t.find("for", at + 1)) {
    bool before = at > 0 && is_ident(t[at - 1]);
    bool after = at + 3 < t.size() && is_ident(t[at + 3]);
    if (!before && !after) return at;
  }
  return std::string_view::npos;
}

Hit rust(std::string_view t) {
  for (;;) {
    if (t.starts_with("pub(")) {
      size_t close = t.find(')');
      if (close != std::string_view::npos) {
        t = trim_left(t.substr(close + 1));
        continue;
      }
    }
    std::string_view w = first_word(t);
    if (one_of(w, {"pub", "async", "unsafe", "default"})) {
      t = after_word(t, w);
      continue;
    }
    if (w == "extern") {
      t = after_word(t, w);
      if (t.starts_with('"')) {
        size_t second = t.find('"', 1);
        if (second != std::string_view::npos) t = trim_left(t.substr(second + 1));
      }
      continue;
    }
    if (w == "const" && one_of(first_word(after_word(t, w)), {"fn", "async", "unsafe", "extern"})) {
      t = after_word(t, w);
      continue;
    }
    break;
  }
  std::string_view w = first_word(t);
  std::string_view rest = t.substr(w.size());
  struct Keyword {
    std::string_view word;
    SymbolKind kind;
  };
  static constexpr Keyword kKeywords[] = {
      {"fn", SymbolKind::Function},   {"mod", SymbolKind::Module},    {"enum", SymbolKind::Enum},
      {"type", SymbolKind::Type},     {"impl", SymbolKind::Impl},     {"union", SymbolKind::Struct},
      {"trait", SymbolKind::Trait},   {"const", SymbolKind::Constant}, {"struct", SymbolKind::Struct},
      {"static", SymbolKind::Static}, {"macro_rules", SymbolKind::Macro}};
  const Keyword* keyword = nullptr;
  for (const Keyword& k : kKeywords)
    if (w == k.word) keyword = &k;
  if (w.empty() || !keyword) return std::nullopt;
  if (w == "macro_rules") {
    if (!rest.starts_with('!')) return std::nullopt;
    return hit(keyword->kind, leading_name(rest.substr(1)));
  }
  if (w == "static") {
    rest = trim_left(rest);
    if (first_word(rest) == "mut") rest = after_word(rest, "mut");
    return hit(keyword->kind, leading_name(rest));
  }
  if (w == "impl") {
    rest = drop_angles(trim_left(rest));
    size_t for_at = find_for_word(rest);
    if (for_at != std::string_view::npos) rest = rest.substr(for_at + 3);
    rest = trim_left(rest);
    if (rest.starts_with('&')) rest = trim_left(rest.substr(1));
    if (first_word(rest) == "dyn") rest = after_word(rest, "dyn");
    return hit(keyword->kind, read_symbol_name(rest));
  }
  Name name = leading_name(rest);
  if (name && *name == "_") return std::nullopt;
  return hit(keyword->kind, name);
}

Hit script(std::string_view t, bool column0) {
  t = drop_modifiers(t, {"async", "export", "public", "static", "default", "declare", "private",
                         "abstract", "readonly", "override", "protected"});
  std::string_view w = first_word(t);
  std::string_view r = t.substr(w.size());
  struct Keyword {
    std::string_view word;
    SymbolKind kind;
  };
  static constexpr Keyword kKeywords[] = {
      {"function", SymbolKind::Function}, {"class", SymbolKind::Class},
      {"interface", SymbolKind::Interface}, {"enum", SymbolKind::Enum},
      {"type", SymbolKind::Type},          {"namespace", SymbolKind::Module}};
  for (const Keyword& k : kKeywords) {
    if (w != k.word) continue;
    r = trim_left(r);
    if (r.starts_with('*')) r = trim_left(r.substr(1));
    return hit(k.kind, leading_name(r));
  }
  if (column0) {
    if (one_of(w, {"const", "let", "var"})) return hit(SymbolKind::Constant, leading_name(r));
    return std::nullopt;
  }
  if (w.empty() ||
      one_of(w, {"if", "do", "for", "try", "new", "else", "with", "this", "while", "catch", "await",
                 "yield", "super", "switch", "return", "typeof", "constructor"}))
    return std::nullopt;
  if (!r.starts_with('(') || !t.ends_with('{')) return std::nullopt;
  return SymbolHit{SymbolKind::Method, w};
}

Hit python(std::string_view t, bool column0) {
  std::string_view w = first_word(t);
  if (w == "async" && t.size() > w.size()) {
    t = after_word(t, w);
    w = first_word(t);
  }
  if (w == "class") return hit(SymbolKind::Class, leading_name(t.substr(w.size())));
  if (w == "def") return hit(SymbolKind::Function, leading_name(t.substr(w.size())));
  if (!column0 || w.size() < 2 || !(w[0] >= 'A' && w[0] <= 'Z')) return std::nullopt;
  for (char c : w)
    if ((c >= 'a' && c <= 'z') || c == '$') return std::nullopt;
  std::string_view r = trim_left(t.substr(w.size()));
  bool assigns = r.starts_with(':') || (r.starts_with('=') && !r.starts_with("=="));
  if (!assigns) return std::nullopt;
  return SymbolHit{SymbolKind::Constant, w};
}

Hit go(std::string_view t, bool column0) {
  std::string_view w = first_word(t);
  std::string_view r = t.substr(w.size());
  if (w == "func") {
    r = trim_left(r);
    if (r.starts_with('(')) {
      size_t close = r.find(')');
      if (close == std::string_view::npos) return std::nullopt;
      return hit(SymbolKind::Method, first_identifier(r.substr(close + 1)));
    }
    return hit(SymbolKind::Function, first_identifier(r));
  }
  if (w == "type") return hit(SymbolKind::Type, first_identifier(r));
  if (column0 && (w == "var" || w == "const")) return hit(SymbolKind::Variable, leading_name(r));
  return std::nullopt;
}

Hit c_family(std::string_view t, bool column0) {
  if (t.starts_with('#')) {
    std::string_view r = trim_left(t.substr(1));
    if (first_word(r) != "define") return std::nullopt;
    return hit(SymbolKind::Macro, first_identifier(r.substr(6)));
  }
  t = drop_modifiers(t, {"static", "inline", "extern", "friend", "export", "virtual", "explicit",
                         "constexpr", "consteval"});
  std::string_view w = first_word(t);
  std::string_view r = t.substr(w.size());
  if (w == "typedef") {
    size_t pointer = r.find("(*");
    if (pointer != std::string_view::npos)
      return hit(SymbolKind::Type, leading_name(r.substr(pointer + 2)));
    if (!t.ends_with(';')) return std::nullopt;
    std::string_view s = trim_right(r.substr(0, r.size() - 1));
    size_t start = s.size();
    while (start > 0 && is_ident(s[start - 1])) --start;
    std::string_view name = s.substr(start);
    if (!is_name(name)) return std::nullopt;
    return SymbolHit{SymbolKind::Type, name};
  }
  if (one_of(w, {"class", "struct", "union", "enum", "namespace"})) {
    SymbolKind kind = w == "class"     ? SymbolKind::Class
                      : w == "enum"    ? SymbolKind::Enum
                      : w == "namespace" ? SymbolKind::Module
                                         : SymbolKind::Struct;
    std::string_view rest = trim_left(r);
    if (first_word(rest) == "class") rest = after_word(rest, "class");
    if (first_word(rest) == "struct") rest = after_word(rest, "struct");
    std::string_view name = first_word(rest);
    if (is_name(name)) {
      std::string_view after = trim_left(rest.substr(name.size()));
      if (after.empty() || after.starts_with('{') ||
          (after.starts_with(':') && !after.starts_with("::")) || after.starts_with("final"))
        return SymbolHit{kind, name};
    }
  }
  return hit(SymbolKind::Function, c_function_name(t, column0));
}

Hit java_family(std::string_view t, bool column0) {
  if (t.starts_with('@')) return std::nullopt;
  if (Hit k = keyword_definition(t)) return k;
  t = drop_modifiers(t, {"final", "async", "public", "static", "native", "sealed", "unsafe", "extern",
                         "private", "default", "virtual", "partial", "factory", "internal",
                         "abstract", "override", "readonly", "external", "protected",
                         "synchronized"});
  if (Name name = c_function_name(t, false)) return SymbolHit{SymbolKind::Method, *name};
  std::string_view w = first_word(t);
  if (column0 || w.empty() || !(w[0] >= 'A' && w[0] <= 'Z')) return std::nullopt;
  if (t.substr(w.size()).starts_with('(') && (t.ends_with(')') || t.ends_with('{')))
    return SymbolHit{SymbolKind::Method, w};
  return std::nullopt;
}

Hit ruby(std::string_view t) {
  std::string_view w = first_word(t);
  std::string_view r = t.substr(w.size());
  if (w == "module") return hit(SymbolKind::Module, read_symbol_name(r));
  if (w == "class") return hit(SymbolKind::Class, read_symbol_name(r));
  if (w != "def") return std::nullopt;
  r = trim_left(r);
  if (r.starts_with("self.")) r = r.substr(5);
  return hit(SymbolKind::Method, leading_name(r));
}

Hit shell(std::string_view t) {
  std::string_view w = first_word(t);
  std::string_view r = t.substr(w.size());
  if (w == "function") return hit(SymbolKind::Function, leading_name(r));
  if (!w.empty() && trim_left(r).starts_with("()")) return SymbolHit{SymbolKind::Function, w};
  return std::nullopt;
}

Hit markdown(std::string_view t) {
  size_t hashes = 0;
  while (hashes < t.size() && t[hashes] == '#') ++hashes;
  if (hashes == 0 || hashes > 6 || hashes == t.size() || !is_white(t[hashes])) return std::nullopt;
  std::string_view rest = t.substr(hashes);
  while (!rest.empty() && rest.back() == '#') rest.remove_suffix(1);
  rest = trim_right(trim_left(rest));
  if (rest.empty()) return std::nullopt;
  return SymbolHit{SymbolKind::Heading, rest};
}

}  // namespace

LanguageCode language_of_path(std::string_view path) {
  size_t slash = path.rfind('/');
  std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  size_t dot = last.rfind('.');
  if (dot == std::string_view::npos) return LanguageCode::None;
  std::string_view ext = last.substr(dot + 1);
  struct Entry {
    std::string_view ext;
    LanguageCode code;
  };
  using L = LanguageCode;
  static constexpr Entry kTable[] = {
      {"rs", L::Rust},         {"ts", L::Script},       {"tsx", L::Script},
      {"mts", L::Script},      {"cts", L::Script},      {"js", L::Script},
      {"jsx", L::Script},      {"mjs", L::Script},      {"cjs", L::Script},
      {"py", L::Python},       {"pyi", L::Python},      {"go", L::Go},
      {"kt", L::KeywordLanguage}, {"kts", L::KeywordLanguage}, {"scala", L::KeywordLanguage},
      {"swift", L::KeywordLanguage}, {"php", L::KeywordLanguage}, {"lua", L::KeywordLanguage},
      {"ex", L::KeywordLanguage}, {"exs", L::KeywordLanguage}, {"zig", L::KeywordLanguage},
      {"c", L::CFamily},       {"h", L::CFamily},       {"cc", L::CFamily},
      {"cpp", L::CFamily},     {"cxx", L::CFamily},     {"hpp", L::CFamily},
      {"hh", L::CFamily},      {"hxx", L::CFamily},     {"m", L::CFamily},
      {"mm", L::CFamily},      {"java", L::JavaFamily}, {"cs", L::JavaFamily},
      {"dart", L::JavaFamily}, {"rb", L::Ruby},         {"rake", L::Ruby},
      {"sh", L::Shell},        {"bash", L::Shell},      {"zsh", L::Shell},
      {"md", L::Markdown},     {"markdown", L::Markdown}};
  for (const Entry& e : kTable)
    if (e.ext == ext) return e.code;
  return LanguageCode::None;
}

std::optional<SymbolHit> extract_symbols(LanguageCode language, std::string_view line) {
  bool column0 = !line.empty() && !is_white(line[0]);
  std::string_view t = trim_right(trim_left(line));
  if (t.empty()) return std::nullopt;
  switch (language) {
    case LanguageCode::Rust: return rust(t);
    case LanguageCode::Script: return script(t, column0);
    case LanguageCode::Python: return python(t, column0);
    case LanguageCode::Go: return go(t, column0);
    case LanguageCode::KeywordLanguage: return keyword_definition(t);
    case LanguageCode::CFamily: return c_family(t, column0);
    case LanguageCode::JavaFamily: return java_family(t, column0);
    case LanguageCode::Ruby: return ruby(t);
    case LanguageCode::Shell: return shell(t);
    case LanguageCode::Markdown: return markdown(t);
    case LanguageCode::None: break;
  }
  return std::nullopt;
}

std::optional<std::string_view> first_identifier(std::string_view text) { return leading_name(text); }

std::optional<std::string_view> read_symbol_name(std::string_view text) {
  text = trim_left(text);
  std::string_view current = first_word(text);
  if (!is_name(current)) return std::nullopt;
  std::string_view rest = text.substr(current.size());
  for (;;) {
    if (rest.empty()) return current;
    if (rest.starts_with('<')) {
      size_t close = matching_angle(rest);
      if (close == std::string_view::npos) return current;
      rest = trim_left(rest.substr(close + 1));
    }
    size_t sep = rest.starts_with("::") ? 2 : (rest.starts_with(':') || rest.starts_with('.')) ? 1 : 0;
    if (sep == 0) return current;
    std::string_view next = first_word(rest.substr(sep));
    if (!is_name(next)) return current;
    current = next;
    rest = rest.substr(sep + next.size());
  }
}

std::optional<SymbolHit> keyword_definition(std::string_view text) {
  text = drop_modifiers(text, {"pub", "open", "data", "final", "async", "public", "static", "export",
                               "sealed", "inline", "private", "virtual", "partial", "internal",
                               "abstract", "override", "protected"});
  if (text.empty()) return std::nullopt;
  std::string_view w = first_word(text);
  struct Keyword {
    std::string_view word;
    SymbolKind kind;
  };
  static constexpr Keyword kKeywords[] = {
      {"fn", SymbolKind::Function},      {"def", SymbolKind::Function},
      {"fun", SymbolKind::Function},     {"func", SymbolKind::Function},
      {"function", SymbolKind::Function}, {"defp", SymbolKind::Function},
      {"enum", SymbolKind::Enum},        {"type", SymbolKind::Type},
      {"class", SymbolKind::Class},      {"object", SymbolKind::Class},
      {"trait", SymbolKind::Trait},      {"struct", SymbolKind::Struct},
      {"record", SymbolKind::Struct},    {"module", SymbolKind::Module},
      {"defmodule", SymbolKind::Module}, {"protocol", SymbolKind::Interface},
      {"interface", SymbolKind::Interface}, {"defmacro", SymbolKind::Macro},
      {"extension", SymbolKind::Impl}};
  for (const Keyword& k : kKeywords)
    if (w == k.word) return hit(k.kind, read_symbol_name(drop_angles(trim_left(text.substr(w.size())))));
  return std::nullopt;
}

std::optional<std::string_view> c_function_name(std::string_view line, bool accept_declarations) {
  size_t paren = line.find('(');
  if (paren == std::string_view::npos) return std::nullopt;
  std::string_view head = trim_right(line.substr(0, paren));
  if (head.empty() || line.starts_with('*')) return std::nullopt;
  if (one_of(first_word(line), {"if", "do", "for", "new", "else", "case", "goto", "while", "throw",
                                "using", "catch", "await", "yield", "return", "switch", "sizeof",
                                "delete", "co_await", "co_return"}))
    return std::nullopt;
  for (char c : head)
    if (!is_ident(c) && std::string_view(" \t*&:<>,[]?").find(c) == std::string_view::npos)
      return std::nullopt;
  size_t start = head.size();
  while (start > 0 && is_ident(head[start - 1])) --start;
  std::string_view candidate = head.substr(start);
  std::string_view before = trim_right(head.substr(0, start));
  if (!is_name(candidate) || before.empty() || before.back() == '~') return std::nullopt;
  char last = line.back();
  if (accept_declarations || last == '{' || last == '}' || last == ')' || line.ends_with("const") ||
      line.ends_with("override") || line.ends_with("noexcept"))
    return candidate;
  return std::nullopt;
}

}  // namespace vx::tools::index
