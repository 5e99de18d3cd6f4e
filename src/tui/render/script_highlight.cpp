// Shell command colouring with here-document bodies.
#include "tui/render/script_highlight.h"

#include <array>
#include <vector>

#include "platform/text/text.h"

namespace vx::tui {

namespace {

constexpr std::array<std::string_view, 19> kKeywords = {
    "do",   "if",   "fi",    "in",    "for",   "case",   "done",   "elif",   "else",    "esac",
    "exit", "then", "local", "until", "while", "export", "return", "source", "function"};

bool is_white(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

bool is_delimiter(char c) {
  return is_white(c) || c == '\'' || c == '"' || c == '`' || c == ';' || c == '|' || c == '&' ||
         c == '(' || c == ')' || c == '<' || c == '>';
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

void script_highlight_styled(const Theme& theme, StyleSlot slot, std::string_view text,
                             std::string& out) {
  out += theme.style(slot);
  out += text;
  out += theme.reset;
}

// The end of a string whose opening quote stood before `from`: just past
// its closing quote, or npos.
std::size_t script_highlight_string_end(std::string_view line, std::size_t from, char quote) {
  for (std::size_t i = from; i < line.size(); ++i) {
    if (quote != '\'' && line[i] == '\\') {
      ++i;
      continue;
    }
    if (line[i] == quote) return i + 1;
  }
  return std::string_view::npos;
}

std::optional<StyleSlot> word_style(std::string_view w) {
  if (w.size() >= 2 && w[0] == '-' && (w[1] == '-' || is_letter(w[1]))) return StyleSlot::code;
  for (std::string_view k : kKeywords) {
    if (w == k) return StyleSlot::keyword;
  }
  bool digits = !w.empty();
  for (char c : w) digits = digits && is_digit(c);
  if (digits) return StyleSlot::literal;
  if (w.find('/') != std::string_view::npos || w == "~") return StyleSlot::heading;
  return std::nullopt;
}

const HighlightLanguage* interpreter_language(std::string_view word) {
  const std::size_t slash = word.rfind('/');
  if (slash != std::string_view::npos) word.remove_prefix(slash + 1);
  for (std::string_view p : {std::string_view("python"), std::string_view("pypy")}) {
    if (word.starts_with(p)) {
      bool rest_ok = true;
      for (char c : word.substr(p.size())) rest_ok = rest_ok && (is_digit(c) || c == '.');
      if (rest_ok) return highlight_language("python");
    }
  }
  for (std::string_view s : {"sh", "bash", "zsh", "ksh", "dash"}) {
    if (word == s) return highlight_language("bash");
  }
  for (std::string_view s : {"node", "deno", "bun", "tsx", "nodejs", "ts-node"}) {
    if (word == s) return highlight_language("javascript");
  }
  return nullptr;
}

// The words of the line, split at white space and the delimiter characters
// but ">" and "|", which stand as words of their own.
std::vector<std::string_view> line_words(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < line.size()) {
    const char c = line[i];
    if (c == '|' || (c == '>' && (i == 0 || line[i - 1] != '>'))) {
      std::size_t j = i + 1;
      if (c == '>') {
        while (j < line.size() && line[j] == '>') ++j;
        while (j < line.size() && !is_delimiter(line[j])) ++j;
      }
      words.push_back(line.substr(i, j - i));
      i = j;
      continue;
    }
    if (is_delimiter(c)) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < line.size() && !is_delimiter(line[j])) ++j;
    words.push_back(line.substr(i, j - i));
    i = j;
  }
  return words;
}

const HighlightLanguage* file_language(std::string_view name) {
  const std::size_t dot = name.find('.');
  if (dot == std::string_view::npos || dot + 1 >= name.size()) return nullptr;
  return highlight_language(name.substr(dot + 1));
}

}  // namespace

const HighlightLanguage* here_document_language(std::string_view line, std::size_t at,
                                                std::string_view delimiter) {
  // 1: the program the command feeds, found walking back from "<<".
  const std::vector<std::string_view> before = line_words(line.substr(0, at));
  for (auto it = before.rbegin(); it != before.rend(); ++it) {
    if (*it == "|") break;
    if (it->starts_with('-') || it->starts_with('>')) continue;
    if (const HighlightLanguage* l = interpreter_language(*it)) return l;
    break;
  }
  // 2: the file the command writes.
  const std::vector<std::string_view> words = line_words(line);
  for (std::size_t i = 0; i < words.size(); ++i) {
    std::string_view file;
    if ((words[i] == ">" || words[i] == ">>" || words[i] == "tee") && i + 1 < words.size()) {
      file = words[i + 1];
    } else if (words[i].starts_with('>')) {
      file = words[i].substr(words[i].find_first_not_of('>'));
    }
    if (file.empty()) continue;
    if (const HighlightLanguage* l = file_language(file)) return l;
  }
  // 3: the delimiter as a language's name.
  return highlight_language(delimiter);
}

void highlight_script_line(std::string_view raw, ScriptState& st, const Theme& theme,
                           std::string& out) {
  std::string safe;
  platform::push_terminal_safe(raw, safe);
  const std::string_view line = safe;
  if (st.active) {
    // The terminator is looked for in the line as written: making it safe
    // turns the tabs "<<-" strips into spaces.
    std::string_view end = raw;
    if (st.active->strip_tabs) {
      while (end.starts_with('\t')) end.remove_prefix(1);
    }
    if (end == st.active->terminator) {
      script_highlight_styled(theme, StyleSlot::keyword, line, out);
      st.active.reset();
      if (!st.pending.empty()) {
        st.active = std::move(st.pending.front());
        st.pending.pop_front();
        st.body = {};
      }
    } else if (st.active->language) {
      highlight_line(line, *st.active->language, st.body, theme, {}, out);
    } else {
      out += line;
    }
    return;
  }
  std::size_t i = 0;
  if (st.open_quote) {
    const std::size_t end = script_highlight_string_end(line, 0, st.open_quote);
    if (end == std::string_view::npos) {
      script_highlight_styled(theme, StyleSlot::literal, line, out);
      return;
    }
    script_highlight_styled(theme, StyleSlot::literal, line.substr(0, end), out);
    st.open_quote = 0;
    i = end;
  }
  std::size_t plain = i;  // start of unstyled text not yet written
  auto flush = [&](std::size_t to) {
    out.append(line.substr(plain, to - plain));
    plain = to;
  };
  while (i < line.size()) {
    const char c = line[i];
    if (is_white(c)) {
      ++i;
      continue;
    }
    if (c == '\'' || c == '"' || c == '`') {
      flush(i);
      const std::size_t end = script_highlight_string_end(line, i + 1, c);
      if (end == std::string_view::npos) {
        script_highlight_styled(theme, StyleSlot::literal, line.substr(i), out);
        st.open_quote = c;
        plain = i = line.size();
        break;
      }
      script_highlight_styled(theme, StyleSlot::literal, line.substr(i, end - i), out);
      plain = i = end;
      continue;
    }
    if (c == '#' && (i == 0 || is_white(line[i - 1]) || line[i - 1] == '&' || line[i - 1] == '(' ||
                     line[i - 1] == ';' || line[i - 1] == '|')) {
      flush(i);
      script_highlight_styled(theme, StyleSlot::comment, line.substr(i), out);
      plain = i = line.size();
      break;
    }
    if (c == '<') {
      std::size_t run = i;
      while (run < line.size() && line[run] == '<') ++run;
      if (run - i == 2) {
        std::size_t j = run;
        const bool strip = j < line.size() && line[j] == '-';
        if (strip) ++j;
        while (j < line.size() && (line[j] == ' ' || line[j] == '\t')) ++j;
        std::string_view delimiter;
        std::size_t end = j;
        if (j < line.size() && (line[j] == '\'' || line[j] == '"')) {
          const std::size_t close = line.find(line[j], j + 1);
          if (close != std::string_view::npos) {
            delimiter = line.substr(j + 1, close - j - 1);
            end = close + 1;
          }
        } else {
          std::size_t k = j;
          if (k < line.size() && line[k] == '\\') ++k;
          end = k;
          while (end < line.size() && !is_delimiter(line[end])) ++end;
          delimiter = line.substr(k, end - k);
        }
        if (!delimiter.empty()) {
          flush(i);
          script_highlight_styled(theme, StyleSlot::keyword, line.substr(i, end - i), out);
          st.pending.push_back(
              {std::string(delimiter), here_document_language(line, i, delimiter), strip});
          plain = i = end;
          continue;
        }
      }
      i = run;
      continue;
    }
    if (is_delimiter(c)) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < line.size() && !is_delimiter(line[end])) ++end;
    if (const auto slot = word_style(line.substr(i, end - i))) {
      flush(i);
      script_highlight_styled(theme, *slot, line.substr(i, end - i), out);
      plain = end;
    }
    i = end;
  }
  flush(line.size());
  if (!st.active && !st.pending.empty()) {
    st.active = std::move(st.pending.front());
    st.pending.pop_front();
    st.body = {};
  }
}

}  // namespace vx::tui
