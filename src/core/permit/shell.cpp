// Reading of shell command lines for the permission engine.
#include "core/permit/shell.h"

#include <algorithm>
#include <cstring>

#include "core/permit/path_text.h"
#include "platform/text/unicode_space.h"

namespace vx::core::permit {

std::string collapse_whitespace(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool pending_space = false;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t w = platform::unicode_space_at(text.substr(i));
    if (w > 0) {
      pending_space = !out.empty();
      i += w;
      continue;
    }
    if (pending_space) out += ' ';
    pending_space = false;
    out += text[i++];
  }
  return out;
}

bool is_word_break(char c) {
  return c != '\0' && std::strchr(" \t\n;|()&<>", c) != nullptr;
}

std::size_t comment_end(std::string_view text, std::size_t at, std::size_t& word_at) {
  if (text[at] == '#' && at == word_at) {
    // bash drops the rest of the line; a quote in there opens nothing.
    return std::min(text.find('\n', at), text.size());
  }
  if (is_word_break(text[at])) word_at = at + 1;
  return at;
}

bool opens_here_document(std::string_view text, std::size_t at) {
  return text.substr(at, 2) == "<<" && (at == 0 || text[at - 1] != '<') &&
         (at + 2 >= text.size() || text[at + 2] != '<');
}

namespace {

// One pass over the line: every byte is examined once per substitution level
// that holds it, and the depth is capped, so a hostile line cannot make the
// work grow faster than its length times the cap.
class Splitter {
 public:
  Splitter(std::string_view line, std::vector<std::string>& out) : line_(line), out_(out) {}

  enum class Mode { Top, Substitution, Slice };
  static constexpr std::size_t kFail = std::string_view::npos;

  // Reads line_[pos, end); in Substitution mode up to the ')' that closes the
  // "$(" before pos and returns the position after it. kFail when unreadable.
  std::size_t run(std::size_t pos, std::size_t end, Mode mode, int depth) {
    if (depth > kMaxSubstitutionDepth) return kFail;
    std::string seg;
    int parens = 1;
    std::size_t word_at = pos;  // where a word may begin: after a blank or an operator
    while (pos < end) {
      char c = line_[pos];
      if (std::size_t e = comment_end(line_.substr(0, end), pos, word_at); e != pos) {
        pos = e;
        continue;
      }
      // The lines after a here-document's operator are its body up to a
      // delimiter line, text bash does not run; read as commands they could
      // hide the ones it does run.
      if (c == '<' && opens_here_document(line_, pos)) heredoc_ = true;
      if (c == '\n' && heredoc_) return kFail;
      switch (c) {
        case '\n':
        case ';':
        case '|':
        case '(':
          if (c == '(' && mode == Mode::Substitution) ++parens;
          flush(seg);
          ++pos;
          break;
        case ')':
          if (mode == Mode::Substitution) {
            if (parens == 1) {
              flush(seg);
              return pos + 1;
            }
            --parens;
          }
          flush(seg);
          ++pos;
          break;
        case '&':
          if (pos > 0 && (line_[pos - 1] == '<' || line_[pos - 1] == '>')) {
            seg += c;
          } else {
            flush(seg);
          }
          ++pos;
          break;
        case '\'':
        case '"':
        case '`': {
          std::size_t q = closing(pos, end, depth);
          if (q == kFail) return kFail;
          seg.append(line_.substr(pos, q + 1 - pos));
          pos = q + 1;
          break;
        }
        case '\\':
          seg += c;
          if (pos + 1 < end) seg += line_[pos + 1];
          pos += 2;
          break;
        case '$':
          if (pos + 1 < end && line_[pos + 1] == '(') {
            std::size_t r = run(pos + 2, end, Mode::Substitution, depth + 1);
            if (r == kFail) return kFail;
            seg.append(line_.substr(pos, r - pos));
            pos = r;
          } else {
            seg += c;
            ++pos;
          }
          break;
        default:
          seg += c;
          ++pos;
      }
    }
    if (mode == Mode::Substitution) return kFail;
    flush(seg);
    return end;
  }

 private:
  std::size_t find(std::size_t from, std::size_t end, char c) const {
    if (from >= end) return kFail;
    const void* p = std::memchr(line_.data() + from, c, end - from);
    return p ? static_cast<std::size_t>(static_cast<const char*>(p) - line_.data()) : kFail;
  }

  // Position of the quote or backquote that closes the one at pos; the
  // commands inside a backquote section are split as they are met.
  std::size_t closing(std::size_t pos, std::size_t end, int depth) {
    char c = line_[pos];
    if (c == '"') return double_quoted(pos, end, depth);
    std::size_t q = find(pos + 1, end, c);
    if (c == '`' && q != kFail && run(pos + 1, q, Mode::Slice, depth + 1) == kFail) return kFail;
    return q;
  }

  // Position of the closing quote of the double-quoted text at pos; the
  // substitutions inside are split as they are met.
  std::size_t double_quoted(std::size_t pos, std::size_t end, int depth) {
    std::size_t i = pos + 1;
    while (i < end) {
      char c = line_[i];
      if (c == '\\') {
        i += 2;
      } else if (c == '"') {
        return i;
      } else if (c == '$' && i + 1 < end && line_[i + 1] == '(') {
        i = run(i + 2, end, Mode::Substitution, depth + 1);
        if (i == kFail) return kFail;
      } else if (c == '`') {
        std::size_t q = find(i + 1, end, '`');
        if (q == kFail || run(i + 1, q, Mode::Slice, depth + 1) == kFail) return kFail;
        i = q + 1;
      } else {
        ++i;
      }
    }
    return kFail;
  }

  void flush(std::string& seg) {
    if (!seg.empty()) {
      std::string s = collapse_whitespace(seg);
      if (!s.empty()) out_.push_back(std::move(s));
      seg.clear();
    }
  }

  std::string_view line_;
  std::vector<std::string>& out_;
  bool heredoc_ = false;  // an unquoted << was read
};

}  // namespace

std::optional<std::vector<std::string>> split_command_line(std::string_view line) {
  if (line.size() > kMaxCommandLine) return std::nullopt;
  std::vector<std::string> out;
  Splitter s(line, out);
  if (s.run(0, line.size(), Splitter::Mode::Top, 0) == Splitter::kFail) return std::nullopt;
  return out;
}

std::vector<MarkedWord> shell_words_marked(std::string_view text) {
  enum class Q { None, Single, Double };
  std::vector<MarkedWord> out;
  MarkedWord cur;
  bool started = false;
  Q q = Q::None;
  auto emit = [&] {
    if (started) out.push_back(std::move(cur));
    cur = MarkedWord{};
    started = false;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (q == Q::Single) {
      if (c == '\'') {
        q = Q::None;
      } else {
        cur.text += c;
      }
      continue;
    }
    if (q == Q::Double) {
      if (c == '"') {
        q = Q::None;
      } else if (c == '\\') {
        if (i + 1 >= text.size()) {
          cur.text += '\\';
        } else {
          char n = text[i + 1];
          if (n == '"' || n == '$' || n == '\\' || n == '`' || n == '\n') {
            cur.text += n;
            ++i;
          } else {
            cur.text += '\\';
          }
        }
      } else {
        cur.text += c;
      }
      continue;
    }
    if (c == ' ') {
      emit();
      continue;
    }
    started = true;
    if (c == '"') {
      q = Q::Double;
    } else if (c == '\'') {
      q = Q::Single;
    } else if (c == '\\') {
      if (i + 1 < text.size()) cur.text += text[++i];
    } else {
      if (c == '<' && !cur.has_input_mark) {
        cur.has_input_mark = true;
        cur.input_mark_at = cur.text.size();
      } else if (c == '>' && !cur.has_output_mark) {
        cur.has_output_mark = true;
        cur.output_mark_at = cur.text.size();
      }
      cur.text += c;
    }
  }
  emit();
  return out;
}

std::vector<std::string> shell_words(std::string_view text) {
  std::vector<std::string> out;
  for (auto& w : shell_words_marked(text)) out.push_back(std::move(w.text));
  return out;
}

std::optional<RedirectTarget> output_redirect_target(const MarkedWord& word) {
  if (!word.has_output_mark) return std::nullopt;
  std::size_t i = word.output_mark_at;
  while (i < word.text.size() && (word.text[i] == '<' || word.text[i] == '>')) ++i;
  return RedirectTarget{word.text.substr(0, word.output_mark_at), word.text.substr(i)};
}

bool is_descriptor_copy(std::string_view target) {
  if (target.size() < 2 || target[0] != '&') return false;
  auto rest = target.substr(1);
  if (rest == "-") return true;
  for (char c : rest) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool is_assignment_word(std::string_view word) {
  auto eq = word.find('=');
  if (eq == std::string_view::npos || eq == 0) return false;
  if (word[0] >= '0' && word[0] <= '9') return false;
  for (std::size_t i = 0; i < eq; ++i) {
    char c = word[i];
    bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

bool value_follows(std::string_view word, std::string_view letters,
                   std::span<const std::string_view> names) {
  if (word.size() < 2 || word[0] != '-') return false;
  if (word[1] != '-') {
    const std::size_t at = word.find_first_of(letters, 1);
    return at != std::string_view::npos && at + 1 == word.size();
  }
  if (word.size() < 3 || word.find('=') != std::string_view::npos) return false;
  return std::any_of(names.begin(), names.end(),
                     [&](std::string_view name) { return name.starts_with(word); });
}

namespace {

template <class TakesNext>
std::size_t first_free_double_dash(std::span<const std::string> words, std::size_t from,
                                   TakesNext takes_next) {
  for (std::size_t i = from; i < words.size(); ++i) {
    if (words[i] != "--") continue;
    if (i == from || !takes_next(std::string_view(words[i - 1]))) return i;
  }
  return words.size();
}

}  // namespace

std::size_t options_end(std::span<const std::string> words, std::size_t from) {
  return first_free_double_dash(words, from, [](std::string_view before) {
    return before.size() >= 2 && before[0] == '-' && before != "--" &&
           !(before.starts_with("--") && before.find('=') != std::string_view::npos);
  });
}

std::size_t options_end(std::span<const std::string> words, std::string_view letters,
                        std::span<const std::string_view> names) {
  return first_free_double_dash(words, 0, [&](std::string_view before) {
    return value_follows(before, letters, names);
  });
}

std::string_view strip_command_prefix(std::string_view text, bool skip_assignments) {
  std::size_t b = 0;
  while (b < text.size() && (text[b] == ' ' || text[b] == '!' || text[b] == '{')) ++b;
  text.remove_prefix(b);
  while (true) {
    auto sp = text.find(' ');
    std::string_view first = text.substr(0, sp);
    std::size_t words = 0;
    std::size_t base = 0;
    // The options of nice and timeout that take a value, as their manuals list them.
    static constexpr std::string_view kNiceValued[] = {"--adjustment"};
    static constexpr std::string_view kTimeoutValued[] = {"--signal", "--kill-after"};
    std::string_view letters;
    std::span<const std::string_view> valued;
    if (first == "command" || first == "builtin" || first == "nohup" || first == "time") {
      words = 1;
    } else if (first == "nice") {
      base = 1;
      letters = "n";
      valued = kNiceValued;
    } else if (first == "timeout") {
      base = 2;
      letters = "sk";
      valued = kTimeoutValued;
    } else if (skip_assignments && is_assignment_word(first)) {
      words = 1;
    } else {
      break;
    }
    if (sp == std::string_view::npos) break;
    if (base > 0) {
      // Count the options that follow the wrapper word.
      std::string_view rest = text.substr(sp + 1);
      std::size_t opts = 0;
      while (true) {
        auto s2 = rest.find(' ');
        std::string_view w = rest.substr(0, s2);
        if (w.empty() || w[0] != '-') break;
        std::size_t n = value_follows(w, letters, valued) ? 2 : 1;
        opts += n;
        // Skip n words of rest.
        bool out_of_words = false;
        for (std::size_t k = 0; k < n; ++k) {
          auto s3 = rest.find(' ');
          if (s3 == std::string_view::npos) {
            rest = {};
            out_of_words = true;
            break;
          }
          rest.remove_prefix(s3 + 1);
        }
        if (out_of_words || w == "--") break;
      }
      words = base + opts;
    }
    for (std::size_t k = 0; k < words; ++k) {
      auto s = text.find(' ');
      if (s == std::string_view::npos) {
        text = {};
        break;
      }
      text.remove_prefix(s + 1);
    }
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '}')) text.remove_suffix(1);
  return text;
}

bool has_unquoted_expansion(std::string_view text) {
  enum class Q { None, Single, Double } q = Q::None;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    switch (q) {
      case Q::None:
        if (c == '$' || c == '\\' || c == '`') return true;
        if (c == '"') q = Q::Double;
        if (c == '\'') q = Q::Single;
        break;
      case Q::Single:
        if (c == '\'') q = Q::None;
        break;
      case Q::Double:
        if (c == '\\') {
          ++i;
        } else if (c == '$' || c == '`') {
          return true;
        } else if (c == '"') {
          q = Q::None;
        }
        break;
    }
  }
  return false;
}

std::vector<std::string_view> shell_token_pieces(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t w = platform::unicode_space_at(text.substr(i));
    if (w == 0 && std::strchr(";&|()<>`=:", text[i]) != nullptr && text[i] != '\0') w = 1;
    if (w > 0) {
      out.push_back(text.substr(start, i - start));
      i += w;
      start = i;
    } else {
      ++i;
    }
  }
  out.push_back(text.substr(start));
  return out;
}

std::vector<std::string> word_pieces(const std::vector<std::string>& words) {
  std::vector<std::string> out;
  for (const auto& w : words) {
    std::size_t start = 0;
    for (std::size_t i = 0; i <= w.size(); ++i) {
      if (i == w.size() || std::strchr(";&|()", w[i]) != nullptr) {
        if (i > start) out.emplace_back(w.substr(start, i - start));
        start = i + 1;
      }
    }
  }
  return out;
}

bool word_in(std::span<const std::string_view> list, std::string_view word) {
  for (auto w : list) {
    if (w == word) return true;
  }
  return false;
}

std::string_view command_base_name(std::string_view word) {
  auto p = word.find_last_of("/\\");
  if (p != std::string_view::npos) word.remove_prefix(p + 1);
  if (word.size() >= 4 && eq_ignore_ascii_case(word.substr(word.size() - 4), ".exe")) {
    word.remove_suffix(4);
  }
  return word;
}

namespace {

bool transcript_allowed(const TranscriptPlaces& places, std::string_view name) {
  if (name == "/dev/null" || name.empty()) return true;
  if (name[0] == '-' || name[0] == '~') return false;
  if (name.find_first_of("$*?[{`") != std::string_view::npos) return false;
  std::string p = normalize_path(join_path(places.project_root, name));
  if (path_inside(p, places.project_root)) return true;
  return places.temp_dir && path_inside(p, *places.temp_dir) && !has_dotdot_component(p);
}

// The command a `script` segment runs, or none when the segment is no wrapper.
std::optional<std::string> script_command(const TranscriptPlaces& places, std::string_view seg,
                                          bool check_transcript) {
  std::string_view s = strip_command_prefix(seg, false);
  if (has_unquoted_expansion(s)) return std::nullopt;
  auto words = shell_words(s);
  if (words.size() < 2) return std::nullopt;
  auto base = words[0];
  auto slash = base.rfind('/');
  if (base.substr(slash == std::string::npos ? 0 : slash + 1) != "script") return std::nullopt;
  std::size_t i = 1;
  std::optional<std::size_t> cmd_at;
  for (; i < words.size() && !cmd_at; ++i) {
    const auto& w = words[i];
    if (w == "--quiet" || w == "--flush" || w == "--return" || w == "--append") continue;
    if (w == "--command") {
      cmd_at = i + 1;
      continue;
    }
    if (w.size() >= 2 && w[0] == '-' && w[1] != '-') {
      for (std::size_t k = 1; k + 1 < w.size(); ++k) {
        if (std::strchr("aefq", w[k]) == nullptr) return std::nullopt;
      }
      char last = w.back();
      if (last == 'c') {
        cmd_at = i + 1;
      } else if (std::strchr("aefq", last) == nullptr) {
        return std::nullopt;
      }
      continue;
    }
    return std::nullopt;
  }
  if (!cmd_at || *cmd_at >= words.size()) return std::nullopt;
  std::optional<std::string> transcript;
  for (std::size_t k = *cmd_at + 1; k < words.size(); ++k) {
    const auto& w = words[k];
    auto mark = w.find_first_of("<>");
    if (mark != std::string::npos) {
      for (std::size_t m = 0; m < mark; ++m) {
        if (w[m] < '0' || w[m] > '9') return std::nullopt;
      }
      std::size_t t = mark;
      while (t < w.size() && (w[t] == '<' || w[t] == '>')) ++t;
      std::string target = w.substr(t);
      if (target.empty()) {
        if (k + 1 >= words.size() || words[k + 1].empty()) return std::nullopt;
        target = words[++k];
      }
      bool fd = target.size() >= 2 && target[0] == '&' &&
                target.find_first_not_of("0123456789", 1) == std::string::npos;
      if (!fd && target != "/dev/null") return std::nullopt;
      continue;
    }
    if (transcript) return std::nullopt;
    if (!w.empty() && w[0] == '-') return std::nullopt;
    transcript = w;
  }
  const std::string& cmd = words[*cmd_at];
  if (platform::trim_unicode_space(cmd).empty()) return std::nullopt;
  if (check_transcript && transcript && !transcript_allowed(places, *transcript)) {
    return std::nullopt;
  }
  return cmd;
}

}  // namespace

std::optional<UnwrappedLine> unwrap_script_wrappers(const TranscriptPlaces& places,
                                                    std::string_view line, bool check_transcript) {
  auto segs = split_command_line(line);
  if (!segs) return std::nullopt;
  UnwrappedLine out{std::move(*segs), false};
  // Each unwrap consumes at least the "script" word, so the walk ends.
  std::size_t i = 0;
  while (i < out.segments.size()) {
    auto cmd = script_command(places, out.segments[i], check_transcript);
    if (!cmd) {
      ++i;
      continue;
    }
    auto inner = split_command_line(*cmd);
    if (!inner) {
      ++i;
      continue;
    }
    out.segments.erase(out.segments.begin() + static_cast<std::ptrdiff_t>(i));
    out.segments.insert(out.segments.begin() + static_cast<std::ptrdiff_t>(i), inner->begin(),
                        inner->end());
    out.changed = true;
  }
  return out;
}

bool keeps_shell_state(std::string_view line) {
  enum class Q { None, Single, Double } q = Q::None;
  std::size_t word_at = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (std::size_t e = q == Q::None ? comment_end(line, i, word_at) : i; e != i) {
      i = e - 1;
      continue;
    }
    if (q == Q::Single) {
      if (c == '\'') q = Q::None;
      continue;
    }
    if (q == Q::Double) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        q = Q::None;
      continue;
    }
    if (c == '\\') {
      ++i;
      continue;
    }
    if (c == '\'')
      q = Q::Single;
    else if (c == '"')
      q = Q::Double;
    else if (c == '(' || c == ')' || c == '{' || c == '}')
      return false;
  }
  auto segs = split_command_line(line);
  if (!segs) return false;
  static constexpr std::string_view kChanging[] = {".",    "cd",   "pushd",   "popd",   "source",
                                                   "eval", "exec", "builtin", "command"};
  for (const auto& s : *segs) {
    auto words = shell_words(strip_command_prefix(s, false));
    if (!words.empty() && word_in(kChanging, command_base_name(words[0]))) return false;
  }
  return true;
}

}  // namespace vx::core::permit
