// Literal plans and glob matching.
#include "tools/glob.h"

#include <utf8proc.h>

#include <algorithm>

namespace vx::tools {
namespace {

// Decodes the character at s[i]; an invalid byte is taken as itself.
char32_t decode_at(std::string_view s, size_t i, size_t& len) {
  utf8proc_int32_t cp = 0;
  auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                            static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
  if (n <= 0) {
    len = 1;
    return static_cast<unsigned char>(s[i]);
  }
  len = static_cast<size_t>(n);
  return static_cast<char32_t>(cp);
}

class PatternReader {
 public:
  explicit PatternReader(std::string_view p) : p_(p) {}
  bool at_end() const { return i_ >= p_.size(); }
  size_t pos() const { return i_; }

  LiteralPlan alternation() {
    std::vector<LiteralPlan> branches;
    branches.push_back(sequence());
    while (!at_end() && p_[i_] == '|') {
      ++i_;
      branches.push_back(sequence());
    }
    if (branches.size() == 1) return std::move(branches[0]);
    for (const auto& b : branches)
      if (b.kind == LiteralPlan::Kind::Any) return {};
    LiteralPlan out;
    out.kind = LiteralPlan::Kind::AnyOf;
    out.children = std::move(branches);
    return out;
  }

 private:
  enum class Atom { Literal, Group, Free };

  LiteralPlan sequence() {
    std::string run;
    std::vector<LiteralPlan> plans;
    auto close_run = [&] {
      if (!run.empty()) {
        LiteralPlan l;
        l.kind = LiteralPlan::Kind::Literal;
        l.literal = std::move(run);
        plans.push_back(std::move(l));
        run.clear();
      }
    };
    while (!at_end() && p_[i_] != '|' && p_[i_] != ')') {
      std::string lit;
      LiteralPlan group;
      Atom atom = read_atom(lit, group);
      char quant = read_quantifier();
      bool optional = quant == '*' || quant == '?' || quant == '{';
      switch (atom) {
        case Atom::Literal:
          if (optional) {
            close_run();
          } else {
            run += lit;
            if (quant == '+') close_run();
          }
          break;
        case Atom::Group:
          close_run();
          if (!optional) plans.push_back(std::move(group));
          break;
        case Atom::Free:
          close_run();
          break;
      }
    }
    close_run();
    std::erase_if(plans, [](const LiteralPlan& p) { return p.kind == LiteralPlan::Kind::Any; });
    if (plans.empty()) return {};
    if (plans.size() == 1) return std::move(plans[0]);
    LiteralPlan all;
    all.kind = LiteralPlan::Kind::All;
    all.children = std::move(plans);
    return all;
  }

  char read_quantifier() {
    if (at_end()) return 0;
    char c = p_[i_];
    if (c == '*' || c == '?' || c == '+') {
      ++i_;
    } else if (c == '{') {
      size_t close = p_.find('}', i_);
      i_ = close == std::string_view::npos ? p_.size() : close + 1;
    } else {
      return 0;
    }
    if (!at_end() && p_[i_] == '?') ++i_;
    return c;
  }

  Atom read_atom(std::string& lit, LiteralPlan& group) {
    char c = p_[i_];
    if (c == '(') {
      if (p_.substr(i_).starts_with("(?:")) {
        i_ += 3;
      } else if (p_.substr(i_).starts_with("(?<") || p_.substr(i_).starts_with("(?P")) {
        size_t gt = p_.find('>', i_);
        i_ = gt == std::string_view::npos ? p_.size() : gt + 1;
      } else {
        ++i_;
      }
      group = alternation();
      if (!at_end() && p_[i_] == ')') ++i_;
      return Atom::Group;
    }
    if (c == '[') {
      skip_class();
      return Atom::Free;
    }
    if (c == '.' || c == '^' || c == '$') {
      ++i_;
      return Atom::Free;
    }
    if (c == '\\') {
      ++i_;
      if (at_end()) return Atom::Free;
      size_t len;
      char32_t e = decode_at(p_, i_, len);
      if (e < 0x80) {
        bool alnum = (e >= 'a' && e <= 'z') || (e >= 'A' && e <= 'Z') || (e >= '0' && e <= '9');
        ++i_;
        if (!alnum) {
          lit.assign(1, static_cast<char>(e));
          return Atom::Literal;
        }
        size_t extra = e == 'p' || e == 'P' ? 1 : e == 'x' ? 2 : e == 'u' ? 4 : e == 'U' ? 8 : 0;
        if (extra) {
          if (!at_end() && p_[i_] == '{') {
            size_t close = p_.find('}', i_);
            i_ = close == std::string_view::npos ? p_.size() : close + 1;
          } else {
            for (size_t k = 0; k < extra && !at_end(); ++k) {
              size_t l;
              decode_at(p_, i_, l);
              i_ += l;
            }
          }
        }
        return Atom::Free;
      }
      std::string_view ch = p_.substr(i_, len);
      i_ += len;
      if (e < 0xAA) {
        lit.assign(ch);
        return Atom::Literal;
      }
      auto cat = utf8proc_category(static_cast<utf8proc_int32_t>(e));
      bool letter = cat >= UTF8PROC_CATEGORY_LU && cat <= UTF8PROC_CATEGORY_LO;
      bool digit = cat >= UTF8PROC_CATEGORY_ND && cat <= UTF8PROC_CATEGORY_NO && e >= 0xB2;
      if (letter || digit) return Atom::Free;
      lit.assign(ch);
      return Atom::Literal;
    }
    size_t len;
    decode_at(p_, i_, len);
    lit.assign(p_.substr(i_, len));
    i_ += len;
    return Atom::Literal;
  }

  void skip_class() {
    ++i_;  // '['
    if (!at_end() && p_[i_] == '^') ++i_;
    if (!at_end() && p_[i_] == ']') ++i_;
    int depth = 1;
    while (!at_end()) {
      char c = p_[i_];
      if (c == '\\') {
        i_ += 2;
        continue;
      }
      ++i_;
      if (c == '[') {
        ++depth;
      } else if (c == ']' && --depth == 0) {
        return;
      }
    }
    i_ = std::min(i_, p_.size());
  }

  std::string_view p_;
  size_t i_ = 0;
};

// One character of a glob class or path; advances `i`.
char32_t take(std::string_view s, size_t& i) {
  size_t len;
  char32_t c = decode_at(s, i, len);
  i += len;
  return c;
}

// Matches one class at p[pi] ('[' already seen at pi) against c; sets `end`
// to the position after the class. False with end = npos when never closed.
bool class_matches(std::string_view p, size_t pi, char32_t c, size_t& end) {
  size_t i = pi + 1;
  bool negate = false;
  if (i < p.size() && (p[i] == '!' || p[i] == '^')) {
    negate = true;
    ++i;
  }
  bool hit = false;
  bool first = true;
  while (i < p.size()) {
    if (p[i] == ']' && !first) {
      end = i + 1;
      return hit != negate;
    }
    first = false;
    if (p[i] == '\\' && i + 1 < p.size()) ++i;
    char32_t lo = take(p, i);
    char32_t hi = lo;
    if (i + 1 < p.size() && p[i] == '-' && p[i + 1] != ']') {
      ++i;
      if (p[i] == '\\' && i + 1 < p.size()) ++i;
      hi = take(p, i);
    }
    if (c >= lo && c <= hi) hit = true;
  }
  end = std::string_view::npos;
  return false;
}

bool segment_match(std::string_view p, std::string_view s) {
  size_t pi = 0, si = 0;
  size_t star_p = std::string_view::npos, star_s = 0;
  while (si < s.size()) {
    if (pi < p.size()) {
      char pc = p[pi];
      if (pc == '*') {
        while (pi < p.size() && p[pi] == '*') ++pi;
        star_p = pi;
        star_s = si;
        continue;
      }
      size_t save_si = si;
      if (pc == '?') {
        take(s, si);
        ++pi;
        continue;
      }
      if (pc == '[') {
        size_t end;
        size_t probe = si;
        char32_t c = take(s, probe);
        bool ok = class_matches(p, pi, c, end);
        if (end != std::string_view::npos) {
          if (ok) {
            pi = end;
            si = probe;
            continue;
          }
        } else if (s[si] == '[') {
          ++pi;
          ++si;
          continue;
        }
      } else if (pc == '\\') {
        if (pi + 1 >= p.size()) {
          if (s[si] == '\\') {
            ++pi;
            ++si;
            continue;
          }
        } else {
          size_t pj = pi + 1;
          char32_t want = take(p, pj);
          size_t probe = si;
          if (take(s, probe) == want) {
            pi = pj;
            si = probe;
            continue;
          }
        }
      } else if (pc == s[si]) {
        ++pi;
        ++si;
        continue;
      }
      si = save_si;
    }
    if (star_p == std::string_view::npos) return false;
    pi = star_p;
    take(s, star_s);
    si = star_s;
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

struct Segments {
  std::string_view text;
  size_t pos = 0;
  bool done = false;
  explicit Segments(std::string_view t) : text(t), done(t.empty()) {}
  // The next segment; a trailing '/' gives none.
  bool next(std::string_view& seg) {
    if (done) return false;
    size_t slash = text.find('/', pos);
    if (slash == std::string_view::npos) {
      seg = text.substr(pos);
      done = true;
      return true;
    }
    seg = text.substr(pos, slash - pos);
    pos = slash + 1;
    if (pos >= text.size()) done = true;
    return true;
  }
};

}  // namespace

bool is_plain_literal(std::string_view pattern) {
  return pattern.find_first_of("\\.^$*+?()[]{}|") == std::string_view::npos;
}

LiteralPlan compile_search_pattern(std::string_view pattern) {
  if (is_plain_literal(pattern)) {
    LiteralPlan l;
    l.kind = LiteralPlan::Kind::Literal;
    l.literal = std::string(pattern);
    return l;
  }
  for (size_t at = pattern.find("(?"); at != std::string_view::npos;
       at = pattern.find("(?", at + 2)) {
    if (at + 2 >= pattern.size()) return {};
    char c = pattern[at + 2];
    if (c != ':' && c != '<' && c != 'P') return {};
  }
  PatternReader r(pattern);
  LiteralPlan plan = r.alternation();
  if (!r.at_end()) return {};
  return plan;
}

std::optional<std::vector<std::string>> prefilter_literals(const LiteralPlan& plan) {
  using K = LiteralPlan::Kind;
  switch (plan.kind) {
    case K::Any:
      return std::nullopt;
    case K::Literal:
      if (plan.literal.size() < 3) return std::nullopt;
      return std::vector<std::string>{plan.literal};
    case K::All: {
      const LiteralPlan* best = nullptr;
      for (const auto& c : plan.children)
        if (c.kind == K::Literal && (!best || c.literal.size() >= best->literal.size())) best = &c;
      if (!best || best->literal.size() < 3) return std::nullopt;
      return std::vector<std::string>{best->literal};
    }
    case K::AnyOf: {
      std::vector<std::string> out;
      for (const auto& c : plan.children) {
        auto sub = prefilter_literals(c);
        if (!sub) return std::nullopt;
        out.insert(out.end(), sub->begin(), sub->end());
        if (out.size() > 8) return std::nullopt;
      }
      return out;
    }
  }
  return std::nullopt;
}

bool glob_match(std::string_view pattern, std::string_view path) {
  Segments ps(pattern), ss(path);
  // The most recent "**": pattern and path positions to retry from.
  bool have_star = false;
  Segments star_ps(pattern), star_ss(path);
  for (;;) {
    std::string_view pseg, sseg;
    bool has_p = ps.next(pseg);
    if (has_p && pseg == "**") {
      have_star = true;
      star_ps = ps;
      star_ss = ss;
      continue;
    }
    bool has_s = ss.next(sseg);
    if (!has_p && !has_s) return true;
    if (has_p && has_s && segment_match(pseg, sseg)) continue;
    if (!have_star) return false;
    std::string_view skipped;
    if (!star_ss.next(skipped)) return false;
    ps = star_ps;
    ss = star_ss;
  }
}

namespace {

// The '}' that closes the brace at `open`, or npos; braces nest, and a '\'
// takes the next character as it is.
size_t closing_brace(std::string_view glob, size_t open) {
  int depth = 0;
  for (size_t i = open; i < glob.size(); ++i) {
    if (glob[i] == '\\') {
      ++i;
    } else if (glob[i] == '{') {
      ++depth;
    } else if (glob[i] == '}' && --depth == 0) {
      return i;
    }
  }
  return std::string_view::npos;
}

// The first '{' outside a character class and not escaped that has its '}' (closed) or
// lacks it (not closed).
size_t first_brace(std::string_view glob, bool closed = true) {
  bool in_class = false;
  for (size_t i = 0; i < glob.size(); ++i) {
    const char c = glob[i];
    if (c == '\\') {
      ++i;
    } else if (in_class) {
      if (c == ']') in_class = false;
    } else if (c == '[') {
      // A class that never closes is an ordinary character.
      const size_t from =
          i + 1 < glob.size() && (glob[i + 1] == '!' || glob[i + 1] == '^') ? i + 2 : i + 1;
      in_class = glob.find(']', from + 1) != std::string_view::npos;
    } else if (c == '{' && (closing_brace(glob, i) != std::string_view::npos) == closed) {
      return i;
    }
  }
  return std::string_view::npos;
}

bool expand_into(std::string_view glob, std::vector<std::string>& out, size_t most) {
  const size_t open = first_brace(glob);
  if (open == std::string_view::npos) {
    if (out.size() >= most) return false;
    out.emplace_back(glob);
    return true;
  }
  const size_t close = closing_brace(glob, open);
  const std::string_view head = glob.substr(0, open), tail = glob.substr(close + 1);
  // The alternatives are split at the commas of this level only.
  int depth = 0;
  size_t from = open + 1;
  for (size_t i = open + 1; i <= close; ++i) {
    const char c = glob[i];
    if (c == '\\') {
      ++i;
      continue;
    }
    if (c == '{') ++depth;
    if (c == '}' && depth > 0 && i != close) --depth;
    if ((c == ',' && depth == 0) || i == close) {
      std::string alternative;
      alternative.append(head).append(glob.substr(from, i - from)).append(tail);
      if (!expand_into(alternative, out, most)) return false;
      from = i + 1;
    }
  }
  return true;
}

bool one_glob_matches(std::string_view glob, std::string_view path) {
  if (glob.find('/') != std::string_view::npos) return glob_match(glob, path);
  size_t slash = path.find_last_of('/');
  return glob_match(glob, slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace

bool glob_has_unclosed_brace(std::string_view glob) {
  return first_brace(glob, false) != std::string_view::npos;
}

std::optional<std::vector<std::string>> expand_glob_braces(std::string_view glob) {
  std::vector<std::string> out;
  if (!expand_into(glob, out, kMostGlobAlternatives)) return std::nullopt;
  return out;
}

bool glob_matches_path(const std::optional<std::string>& glob, std::string_view path) {
  if (!glob) return true;
  if (glob->find('{') == std::string::npos) return one_glob_matches(*glob, path);
  // The alternatives of the last glob with braces, kept per thread: a search
  // tests one glob against every file of the tree.
  thread_local std::string last;
  thread_local std::vector<std::string> alternatives;
  if (last != *glob || alternatives.empty()) {
    auto expanded = expand_glob_braces(*glob);
    alternatives = expanded ? std::move(*expanded) : std::vector<std::string>{*glob};
    last = *glob;
  }
  for (const std::string& alternative : alternatives)
    if (one_glob_matches(alternative, path)) return true;
  return false;
}

}  // namespace vx::tools
