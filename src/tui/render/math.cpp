// LaTeX spans read as plain Unicode. The span rule is strict on purpose: a dollar sign is far
// more often a price or a shell variable than maths, and a wrong guess eats the text.
#include "tui/render/math.h"

#include <utf8proc.h>

#include <array>

#include "platform/text/text.h"
#include "platform/text/unicode_space.h"
#include "platform/text/utf8.h"

namespace vx::tui {
namespace {

struct Command {
  std::string_view name;
  std::string_view text;
};

// Searched in order by exact name.
constexpr std::array<Command, 96> kRenderMathCommands{{
    {"rightarrow", "→"},
    {"to", "→"},
    {"longrightarrow", "→"},
    {"leftarrow", "←"},
    {"gets", "←"},
    {"longleftarrow", "←"},
    {"Rightarrow", "⇒"},
    {"implies", "⇒"},
    {"Longrightarrow", "⇒"},
    {"Leftarrow", "⇐"},
    {"leftrightarrow", "↔"},
    {"Leftrightarrow", "⇔"},
    {"iff", "⇔"},
    {"mapsto", "↦"},
    {"le", "≤"},
    {"leq", "≤"},
    {"ge", "≥"},
    {"geq", "≥"},
    {"ne", "≠"},
    {"neq", "≠"},
    {"approx", "≈"},
    {"equiv", "≡"},
    {"sim", "∼"},
    {"times", "×"},
    {"cdot", "·"},
    {"div", "÷"},
    {"pm", "±"},
    {"mp", "∓"},
    {"infty", "∞"},
    {"sum", "∑"},
    {"prod", "∏"},
    {"int", "∫"},
    {"partial", "∂"},
    {"nabla", "∇"},
    {"circ", "∘"},
    {"degree", "°"},
    {"in", "∈"},
    {"notin", "∉"},
    {"subset", "⊂"},
    {"subseteq", "⊆"},
    {"cup", "∪"},
    {"cap", "∩"},
    {"emptyset", "∅"},
    {"varnothing", "∅"},
    {"forall", "∀"},
    {"exists", "∃"},
    {"neg", "¬"},
    {"lnot", "¬"},
    {"land", "∧"},
    {"wedge", "∧"},
    {"lor", "∨"},
    {"vee", "∨"},
    {"ldots", "…"},
    {"dots", "…"},
    {"cdots", "…"},
    {"quad", "  "},
    {"qquad", "    "},
    {"lfloor", "⌊"},
    {"rfloor", "⌋"},
    {"lceil", "⌈"},
    {"rceil", "⌉"},
    {"langle", "⟨"},
    {"rangle", "⟩"},
    {"alpha", "α"},
    {"beta", "β"},
    {"gamma", "γ"},
    {"delta", "δ"},
    {"epsilon", "ε"},
    {"varepsilon", "ε"},
    {"zeta", "ζ"},
    {"eta", "η"},
    {"theta", "θ"},
    {"iota", "ι"},
    {"kappa", "κ"},
    {"lambda", "λ"},
    {"mu", "μ"},
    {"nu", "ν"},
    {"xi", "ξ"},
    {"pi", "π"},
    {"rho", "ρ"},
    {"sigma", "σ"},
    {"tau", "τ"},
    {"phi", "φ"},
    {"varphi", "φ"},
    {"chi", "χ"},
    {"psi", "ψ"},
    {"omega", "ω"},
    {"Gamma", "Γ"},
    {"Delta", "Δ"},
    {"Theta", "Θ"},
    {"Lambda", "Λ"},
    {"Pi", "Π"},
    {"Sigma", "Σ"},
    {"Phi", "Φ"},
    {"Psi", "Ψ"},
    {"Omega", "Ω"},
}};

constexpr std::string_view kSuperFrom = "0123456789+-=()niT";
constexpr std::array<std::string_view, 18> kSuperTo{"⁰", "¹", "²", "³", "⁴", "⁵", "⁶", "⁷", "⁸",
                                                    "⁹", "⁺", "⁻", "⁼", "⁽", "⁾", "ⁿ", "ⁱ", "ᵀ"};
constexpr std::string_view kSubFrom = "0123456789+-=()aeoxijkmnt";
constexpr std::array<std::string_view, 25> kSubTo{"₀", "₁", "₂", "₃", "₄", "₅", "₆", "₇", "₈",
                                                  "₉", "₊", "₋", "₌", "₍", "₎", "ₐ", "ₑ", "ₒ",
                                                  "ₓ", "ᵢ", "ⱼ", "ₖ", "ₘ", "ₙ", "ₜ"};
static_assert(kSuperFrom.size() == kSuperTo.size() && kSubFrom.size() == kSubTo.size());

constexpr std::string_view kRenderMathBold = "\x1b[1m";

bool is_ascii_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}

std::size_t letters_at(std::string_view s, std::size_t i) {
  std::size_t j = i;
  while (j < s.size() && is_ascii_letter(s[j])) ++j;
  return j - i;
}

// Bytes of the UTF-8 character that starts at `i` (1 for a byte that leads nothing), never
// past the end.
std::size_t char_len(std::string_view s, std::size_t i) {
  std::size_t at = i;
  (void)platform::decode_utf8_lenient(s, at);
  return at - i;
}

std::optional<std::string_view> map_script_char(char c, std::string_view from,
                                                const std::string_view* to) {
  const std::size_t at = from.find(c);
  if (at == std::string_view::npos) return std::nullopt;
  return to[at];
}

// Every character of `arg` is in `from`: then their script forms are appended.
bool push_script(std::string_view arg, std::string_view from, const std::string_view* to,
                 std::string& out) {
  if (arg.empty()) return false;
  for (char c : arg) {
    if (!map_script_char(c, from, to)) return false;
  }
  for (char c : arg) out.append(*map_script_char(c, from, to));
  return true;
}

bool one_command_or_char(std::string_view arg) {
  if (!arg.empty() && arg[0] == '\\' && arg.size() > 1) {
    return letters_at(arg, 1) == arg.size() - 1;
  }
  return !arg.empty() && char_len(arg, 0) == arg.size();
}

bool is_one_of(std::string_view word, std::initializer_list<std::string_view> names) {
  for (std::string_view n : names) {
    if (word == n) return true;
  }
  return false;
}

// A command word at the head of `rest`; returns what is left after it and its arguments.
std::string_view convert_command(std::string_view word, std::string_view rest,
                                 std::string_view reset, std::string& out) {
  for (const Command& c : kRenderMathCommands) {
    if (c.name == word) {
      out.append(c.text);
      return rest;
    }
  }
  if (is_one_of(word, {"bm", "mathbf", "textbf", "boldsymbol"})) {
    const LatexArg a = split_latex_arg(rest);
    if (!reset.empty()) out.append(kRenderMathBold);
    latex_to_unicode(a.arg, reset, out);
    out.append(reset);
    return a.rest;
  }
  if (is_one_of(word, {"text", "mathrm", "mathit", "textit", "mathsf", "mathtt", "operatorname"})) {
    const LatexArg a = split_latex_arg(rest);
    latex_to_unicode(a.arg, reset, out);
    return a.rest;
  }
  if (is_one_of(word, {"frac", "dfrac", "tfrac"})) {
    const LatexArg num = split_latex_arg(rest);
    const LatexArg den = split_latex_arg(num.rest);
    latex_grouped(num.arg, reset, out);
    out.push_back('/');
    latex_grouped(den.arg, reset, out);
    return den.rest;
  }
  if (word == "sqrt") {
    const LatexArg a = split_latex_arg(rest);
    out.append("√");
    latex_grouped(a.arg, reset, out);
    return a.rest;
  }
  if (word == "xrightarrow") {
    const LatexArg a = split_latex_arg(rest);
    out.append("─");
    latex_to_unicode(a.arg, reset, out);
    out.append("→");
    return a.rest;
  }
  // Sizing commands vanish; the delimiter after them is read as an ordinary character.
  if (is_one_of(word, {"left", "right", "big", "Big", "bigg", "Bigg", "displaystyle"})) {
    return rest;
  }
  out.append(word);
  return rest;
}

bool is_special(char c) {
  return c == '{' || c == '}' || c == '~' || c == '^' || c == '_' || c == '\\';
}

}  // namespace

bool is_unicode_alnum(char32_t c) {
  if (c < 0x80)
    return is_ascii_letter(static_cast<char>(c)) || is_ascii_digit(static_cast<char>(c));
  if (c < 0xAA) return false;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
      return true;
    default:
      return false;
  }
}

std::optional<MathsSpan> maths_span(std::string_view text) {
  if (text.empty() || text[0] != '$') return std::nullopt;
  const bool display = text.size() >= 2 && text[1] == '$';
  const std::string_view delim = display ? "$$" : "$";
  const std::string_view body = text.substr(delim.size());
  if (body.empty() || platform::unicode_space_at(body) > 0) return std::nullopt;

  const std::size_t window = std::min(body.size(), kMaxMathsSpan + 1);
  std::size_t close = std::string_view::npos;
  for (std::size_t j = 0; j < window; ++j) {
    if (body[j] == '\\') {
      ++j;
    } else if (body[j] == '$' && body.substr(j).starts_with(delim)) {
      close = j;
      break;
    }
  }
  if (close == std::string_view::npos || close == 0 || close > kMaxMathsSpan) return std::nullopt;
  const std::string_view content = body.substr(0, close);
  if (platform::unicode_space_before_end(content) > 0) return std::nullopt;

  bool trigger = false;
  for (std::size_t j = 0; j < content.size() && !trigger; ++j) {
    const char c = content[j];
    if (c == '\\' || c == '^') {
      trigger = true;
    } else if (display && (c == '_' || c == '{')) {
      trigger = true;
    } else if (c == '_' && j + 1 < content.size() &&
               (content[j + 1] == '{' || is_ascii_digit(content[j + 1]))) {
      trigger = true;
    }
  }
  if (!trigger) return std::nullopt;

  const std::size_t end = delim.size() + close + delim.size();
  if (end < text.size()) {
    const char next = text[end];
    if (next == '/' || next == '{') return std::nullopt;
    std::size_t at = end;
    if (is_unicode_alnum(platform::decode_utf8_lenient(text, at))) return std::nullopt;
  }
  return MathsSpan{content, end};
}

LatexArg split_latex_arg(std::string_view text) {
  text = platform::trim_unicode_space_start(text);
  if (text.empty()) return {};
  if (text[0] == '{') {
    int depth = 0;
    for (std::size_t j = 0; j < text.size(); ++j) {
      if (text[j] == '{') {
        ++depth;
      } else if (text[j] == '}' && --depth == 0) {
        return {text.substr(1, j - 1), text.substr(j + 1)};
      }
    }
    return {text.substr(1), {}};
  }
  std::size_t len = 1;
  if (text[0] == '\\' && text.size() > 1) {
    const std::size_t letters = letters_at(text, 1);
    len = 1 + (letters > 0 ? letters : char_len(text, 1));
  } else if (text[0] != '\\') {
    len = char_len(text, 0);
  }
  return {text.substr(0, len), text.substr(len)};
}

void latex_grouped(std::string_view text, std::string_view reset, std::string& out) {
  const std::string_view t = platform::trim_unicode_space(text);
  const bool group = t.find_first_of("-/+ ") != std::string_view::npos;
  if (group) out.push_back('(');
  latex_to_unicode(text, reset, out);
  if (group) out.push_back(')');
}

void latex_to_unicode(std::string_view text, std::string_view reset, std::string& out) {
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (!is_special(c)) {
      std::size_t j = i + 1;
      while (j < text.size() && !is_special(text[j])) ++j;
      platform::push_terminal_safe(text.substr(i, j - i), out);
      i = j;
      continue;
    }
    if (c == '{' || c == '}') {
      ++i;
    } else if (c == '~') {
      out.push_back(' ');
      ++i;
    } else if (c == '^' || c == '_') {
      const LatexArg a = split_latex_arg(text.substr(i + 1));
      const bool mapped = c == '^' ? push_script(a.arg, kSuperFrom, kSuperTo.data(), out)
                                   : push_script(a.arg, kSubFrom, kSubTo.data(), out);
      if (!mapped) {
        out.push_back(c);
        const bool bare = one_command_or_char(a.arg);
        if (!bare) out.push_back('(');
        latex_to_unicode(a.arg, reset, out);
        if (!bare) out.push_back(')');
      }
      i = text.size() - a.rest.size();
    } else {  // a backslash
      const std::size_t letters = letters_at(text, i + 1);
      if (letters > 0) {
        const std::string_view rest =
            convert_command(text.substr(i + 1, letters), text.substr(i + 1 + letters), reset, out);
        i = text.size() - rest.size();
        continue;
      }
      if (i + 1 >= text.size()) break;
      const char n = text[i + 1];
      const std::size_t len = char_len(text, i + 1);
      if (n == ' ' || n == ',' || n == ':' || n == ';') {
        out.push_back(' ');
      } else if (n != '!') {
        platform::push_terminal_safe(text.substr(i + 1, len), out);
      }
      i += 1 + len;
    }
  }
}

}  // namespace vx::tui
