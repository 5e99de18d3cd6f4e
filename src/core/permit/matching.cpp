// Rule matching for calls.
#include "core/permit/matching.h"

#include <algorithm>
#include <cstring>

#include "core/permit/path_text.h"
#include "core/permit/paths.h"
#include "core/permit/readonly.h"
#include "core/permit/shell.h"
#include "platform/text/unicode_space.h"

namespace vx::core::permit {
namespace {

constexpr std::string_view kForeign[] = {
    "sh",     "bash",   "zsh",   "fish",    "dash",   "python", "python3", "node", "deno",
    "bun",    "ruby",   "perl",  "php",     "eval",   "exec",   "env",     "sudo", "su",
    "doas",   "xargs",  "nohup", "timeout", "awk",    "gawk",   "mawk",    "find", "make",
    "script", "setsid", "nice",  "ssh",     "watch",  "npx",    "uv",      "uvx",  "pipx",
    "docker", "podman", "lua",   "luajit",  "Rscript"};

bool ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool only_chars(std::string_view s, const char* extra) {
  return std::all_of(s.begin(), s.end(),
                     [&](char c) { return ascii_alnum(c) || std::strchr(extra, c) != nullptr; });
}

bool is_number_word(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string_view first_word(std::string_view s) {
  return s.substr(0, s.find(' '));
}

}  // namespace

bool command_pattern_match(std::string_view pattern, std::string_view text) {
  if (star_match(pattern, text)) return true;
  return pattern.size() > 1 && pattern.ends_with(" *") &&
         star_match(pattern.substr(0, pattern.size() - 2), text);
}

bool star_match(std::string_view pattern, std::string_view text) {
  std::size_t pi = 0, ti = 0;
  std::optional<std::size_t> star_p, star_t;
  while (ti < text.size()) {
    if (pi < pattern.size() && pattern[pi] == '*') {
      star_p = ++pi;
      star_t = ti;
    } else if (pi < pattern.size() && pattern[pi] == text[ti]) {
      ++pi;
      ++ti;
    } else if (star_p) {
      pi = *star_p;
      ti = ++*star_t;
    } else {
      return false;
    }
  }
  while (pi < pattern.size() && pattern[pi] == '*') ++pi;
  return pi == pattern.size();
}

namespace {

bool glob_at(std::string_view p, std::size_t pi, std::string_view t, std::size_t ti, int budget) {
  if (budget <= 0) return false;
  while (pi < p.size()) {
    char c = p[pi];
    if (c == '*') {
      if (pi + 1 < p.size() && p[pi + 1] == '*') {
        std::size_t rest = pi + 2;
        bool slash = rest < p.size() && p[rest] == '/';
        if (rest == p.size()) return true;
        for (std::size_t k = ti; k <= t.size(); ++k) {
          if (slash) {
            if ((k == ti || t[k - 1] == '/') && glob_at(p, rest + 1, t, k, budget - 1)) return true;
          } else if (glob_at(p, rest, t, k, budget - 1)) {
            return true;
          }
        }
        return false;
      }
      for (std::size_t k = ti; k <= t.size(); ++k) {
        if (glob_at(p, pi + 1, t, k, budget - 1)) return true;
        if (k < t.size() && t[k] == '/') break;
      }
      return false;
    }
    if (ti >= t.size()) return false;
    if (c == '?') {
      if (t[ti] == '/') return false;
    } else if (c == '[') {
      auto close = p.find(']', pi + 2);
      if (close != std::string_view::npos) {
        std::size_t j = pi + 1;
        bool neg = p[j] == '!' || p[j] == '^';
        if (neg) ++j;
        bool hit = false;
        for (std::size_t k = j; k < close; ++k) {
          char lo = p[k], hi = p[k];
          if (k + 2 < close && p[k + 1] == '-') {
            hi = p[k + 2];
            k += 2;
          }
          if (t[ti] >= lo && t[ti] <= hi) hit = true;
        }
        if (hit == neg) return false;
        pi = close + 1;
        ++ti;
        continue;
      }
      if (t[ti] != '[') return false;
    } else if (c != t[ti]) {
      return false;
    }
    ++pi;
    ++ti;
  }
  return ti == t.size();
}

}  // namespace

bool glob_match(std::string_view pattern, std::string_view text) {
  // The budget bounds the backtracking a person's pattern can cause.
  return glob_at(pattern, 0, text, 0, 1 << 16);
}

std::optional<SshCommand> parse_ssh_command(std::string_view text) {
  auto sp = text.find(' ');
  if (sp == std::string_view::npos) return std::nullopt;
  std::string_view prog = text.substr(0, sp);
  if (command_base_name(prog) != "ssh" || !only_chars(prog, "/-.:@_")) return std::nullopt;
  SshCommand out;
  out.program = std::string(prog);
  std::size_t pos = sp + 1;
  auto next_word = [&]() -> std::optional<std::string_view> {
    if (pos > text.size()) return std::nullopt;
    auto e = text.find(' ', pos);
    if (e == std::string_view::npos) e = text.size();
    auto w = text.substr(pos, e - pos);
    pos = e + 1;
    return w;
  };
  bool have_user_flag = false;
  while (true) {
    auto w = next_word();
    if (!w) return std::nullopt;
    static constexpr std::string_view kFlags[] = {"-4", "-6", "-a", "-x", "-T",
                                                  "-t", "-n", "-q", "-v", "-C"};
    if (word_in(kFlags, *w)) continue;
    if (*w == "-p" || *w == "-l" || *w == "-i" || *w == "-o") {
      auto v = next_word();
      if (!v || v->empty()) return std::nullopt;
      if (*w == "-p") {
        auto d = *v;
        if (d.starts_with('+')) d.remove_prefix(1);
        if (out.port || !is_number_word(d) || d.size() > 5) return std::nullopt;
        unsigned n = static_cast<unsigned>(std::stoul(std::string(d)));
        if (n < 1 || n > 65535) return std::nullopt;
        out.port = static_cast<uint16_t>(n);
      } else if (*w == "-l") {
        if ((*v)[0] == '-' || !only_chars(*v, "-.:@_") || have_user_flag) return std::nullopt;
        out.user = std::string(*v);
        have_user_flag = true;
      } else if (*w == "-i") {
        auto f = *v;
        if (f.starts_with("~/")) f.remove_prefix(2);
        if (f.empty() || f[0] == '-' || !only_chars(f, "/-.:@_")) return std::nullopt;
        out.identity_files.emplace_back(*v);
      } else {
        auto eq = v->find('=');
        if (eq == std::string_view::npos) return std::nullopt;
        std::string key = ascii_lower(v->substr(0, eq));
        std::string val = ascii_lower(v->substr(eq + 1));
        auto num = [&] { return is_number_word(val) && val.size() <= 6; };
        auto one_of = [&](std::initializer_list<std::string_view> l) {
          return std::find(l.begin(), l.end(), val) != l.end();
        };
        bool ok = false;
        if (key == "loglevel")
          ok = one_of({"quiet", "error"});
        else if (key == "batchmode")
          ok = val == "yes";
        else if (key == "forwardx11" || key == "forwardagent" || key == "passwordauthentication" ||
                 key == "kbdinteractiveauthentication")
          ok = val == "no";
        else if (key == "requesttty")
          ok = one_of({"no", "yes", "auto", "force"});
        else if (key == "compression" || key == "tcpkeepalive" || key == "identitiesonly")
          ok = one_of({"no", "yes"});
        else if (key == "identityagent")
          ok = val == "none";
        else if (key == "addressfamily")
          ok = one_of({"any", "inet", "inet6"});
        else if (key == "connecttimeout" || key == "connectionattempts" ||
                 key == "serveraliveinterval" || key == "serveralivecountmax")
          ok = num();
        else if (key == "preferredauthentications")
          ok = val == "publickey";
        else if (key == "stricthostkeychecking") {
          if (out.strict_host_key_checking || !one_of({"no", "yes", "accept-new"})) {
            return std::nullopt;
          }
          out.strict_host_key_checking = val;
          ok = true;
        } else if (key == "userknownhostsfile") {
          if (out.known_hosts_null || val != "/dev/null") return std::nullopt;
          out.known_hosts_null = true;
          ok = true;
        }
        if (!ok) return std::nullopt;
      }
      continue;
    }
    if (w->starts_with('-')) return std::nullopt;
    if (w->empty() || !only_chars(*w, "-.:@_")) return std::nullopt;
    auto at = w->find('@');
    if (at != std::string_view::npos) {
      if (have_user_flag || at == 0 || at + 1 == w->size()) return std::nullopt;
      out.user = std::string(w->substr(0, at));
      out.host = std::string(w->substr(at + 1));
    } else {
      out.host = std::string(*w);
    }
    out.prefix = std::string(text.substr(0, std::min(pos - 1, text.size())));
    break;
  }
  std::sort(out.identity_files.begin(), out.identity_files.end());
  return out;
}

namespace {
int strictness_rank(const std::optional<std::string>& v) {
  if (!v) return 1;
  if (*v == "yes") return 0;
  if (*v == "accept-new") return 2;
  return 4;
}

bool lone_pipe(std::string_view line) {
  for (std::size_t i = 0; i < line.size();) {
    if (line[i] != '|') {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < line.size() && line[j] == '|') ++j;
    if (j - i != 2) return true;
    i = j;
  }
  return false;
}

bool is_first_segment_once(std::string_view segment, std::string_view line) {
  auto segs = split_command_line(line);
  if (!segs || segs->empty() || (*segs)[0] != segment) return false;
  return std::count(segs->begin(), segs->end(), std::string(segment)) == 1;
}
}  // namespace

bool plain_remote_command(std::string_view text, std::string_view segment,
                          std::string_view command_line, std::string_view project_root,
                          bool input_file_strict) {
  while (true) {
    bool removed = false;
    for (std::string_view tail : {" 2>&1", " 2>/dev/null", " >/dev/null", " </dev/null"}) {
      if (text.ends_with(tail)) {
        text.remove_suffix(tail.size());
        removed = true;
      }
    }
    if (!removed) {
      auto lt = text.find(" < ");
      if (lt == std::string_view::npos) break;
      auto file = text.substr(lt + 3);
      bool ok = !file.empty() && file[0] != '-' && only_chars(file, "-./_");
      for (auto c : path_components(file)) {
        if (c != "/" && !c.empty() && c[0] == '.') ok = false;
      }
      if (ok && input_file_strict) {
        ok = is_first_segment_once(segment, command_line) && keeps_shell_state(command_line) &&
             readable_file_inside(file, project_root);
      }
      if (!ok) break;
      text = text.substr(0, lt);
    }
  }
  if (text.empty() || text[0] == ' ') return false;
  enum class Q { None, Single, Double } q = Q::None;
  bool word_start = true;
  for (char ch : text) {
    auto u = static_cast<unsigned char>(ch);
    if (u < 32 || u == 127) return false;
    if (q == Q::Single) {
      if (ch == '\'') q = Q::None;
      word_start = false;
      continue;
    }
    if (q == Q::Double) {
      if (ch == '"')
        q = Q::None;
      else if (ch == '$' || ch == '\\' || ch == '`')
        return false;
      continue;
    }
    if (ch == ' ') {
      word_start = true;
      continue;
    }
    if (ch == '\'' || ch == '"') {
      q = ch == '\'' ? Q::Single : Q::Double;
      continue;
    }
    if (std::strchr("#$&()*;<>?[\\]`{|}~", ch) != nullptr) return false;
    (void)word_start;
    word_start = false;
  }
  // A C1 control character is two bytes in UTF-8 (C2 80..C2 9F).
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    if (static_cast<unsigned char>(text[i]) == 0xC2 &&
        static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      return false;
    }
  }
  if (q != Q::None) return false;
  // After any opening quote the first word must not be an option.
  std::string_view first = text;
  while (!first.empty() && (first[0] == '\'' || first[0] == '"')) first.remove_prefix(1);
  return first.empty() || first[0] != '-';
}

namespace {

bool ssh_match(const SshCommand& p, std::string_view segment, std::string_view line,
               std::string_view project_root) {
  for (std::size_t i = 0; i < line.size();) {
    std::size_t w = platform::unicode_space_at(line.substr(i));
    if (w > 0 && line[i] != ' ' && line[i] != '\t' && line[i] != '\n') return false;
    i += w > 0 ? w : 1;
  }
  std::string_view seg = segment;
  if (seg.starts_with("timeout ")) {
    seg.remove_prefix(8);
    auto d = first_word(seg);
    std::size_t k = 0;
    while (k < d.size() && ((d[k] >= '0' && d[k] <= '9') || d[k] == '.')) ++k;
    if (k == 0) return false;
    for (std::size_t m = k; m < d.size(); ++m) {
      if (std::strchr("dhms", d[m]) == nullptr) return false;
    }
    if (d.size() == seg.size()) return false;
    seg.remove_prefix(d.size() + 1);
  }
  auto q = parse_ssh_command(seg);
  if (!q) return false;
  if (q->program != p.program || q->host != p.host || q->user != p.user || q->port != p.port ||
      q->identity_files != p.identity_files) {
    return false;
  }
  if (strictness_rank(q->strict_host_key_checking) > strictness_rank(p.strict_host_key_checking)) {
    return false;
  }
  if (q->known_hosts_null && !p.known_hosts_null) return false;
  if (lone_pipe(line) && !is_first_segment_once(segment, line)) return false;
  if (seg.size() <= q->prefix.size() + 1) return false;
  return plain_remote_command(seg.substr(q->prefix.size() + 1), segment, line, project_root);
}

}  // namespace

bool match_permission_rule(std::string_view pattern, std::string_view segment,
                           std::string_view command_line, std::string_view project_root) {
  if (pattern.ends_with(" *")) {
    if (auto p = parse_ssh_command(pattern); p && p->prefix + " *" == pattern) {
      return ssh_match(*p, segment, command_line, project_root);
    }
  }
  return command_pattern_match(pattern, strip_command_prefix(segment, false));
}

bool is_foreign_code_name(std::string_view name) {
  return word_in(kForeign, name);
}

namespace {
std::string_view trim_version(std::string_view name) {
  while (!name.empty() && ((name.back() >= '0' && name.back() <= '9') || name.back() == '.')) {
    name.remove_suffix(1);
  }
  return name;
}
}  // namespace

bool rule_runs_foreign_code(const PermissionRule& rule) {
  if (rule.tool != "bash") return false;
  std::string_view pat = rule.pattern;
  std::string_view prefix = platform::trim_unicode_space(pat.substr(0, pat.find('*')));
  std::string_view base = command_base_name(first_word(prefix));
  std::string_view shortened = trim_version(base);
  std::string_view name = is_foreign_code_name(shortened) ? shortened : base;
  std::string_view whole_base = command_base_name(prefix);
  if (whole_base.empty()) return true;
  if (is_foreign_code_name(name)) return true;
  if (whole_base == name) {
    for (auto f : kForeign) {
      if (f.starts_with(name)) return true;
    }
  }
  return false;
}

bool rule_is_broad(const PermissionRule& rule) {
  if (!rule_runs_foreign_code(rule)) return false;
  if (rule.pattern.find('*') == std::string::npos) return false;
  if (rule.pattern == "*") return true;
  if (!rule.pattern.ends_with(" *")) return true;
  auto p = parse_ssh_command(rule.pattern);
  return !(p && p->prefix + " *" == rule.pattern);
}

bool rule_is_gh_write(std::string_view pattern) {
  std::string_view s = strip_command_prefix(pattern, false);
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i <= s.size()) {
    auto e = s.find(' ', i);
    if (e == std::string_view::npos) e = s.size();
    words.emplace_back(s.substr(i, e - i));
    i = e + 1;
  }
  for (std::size_t k = 0; k < words.size(); ++k) {
    const auto& w = words[k];
    if (!(w == "gh" || w.starts_with("gh*") || w.ends_with("*gh"))) continue;
    for (std::size_t b = 0; b < k; ++b) {
      if (words[b].find('*') != std::string::npos) return true;
    }
    for (std::size_t a = k + 1; a < words.size(); ++a) {
      if (words[a] == "-t" || words[a] == "--show-token") return true;
    }
    if (words.size() - k - 1 < 2) return true;
    if (words[k + 1].find('*') != std::string::npos ||
        words[k + 2].find('*') != std::string::npos) {
      return true;
    }
    std::vector<std::string> two{words[k + 1], words[k + 2]};
    return !is_read_only_gh(two);
  }
  return false;
}

std::optional<std::string> wrapped_script_text(const PermitState& state,
                                               std::string_view command_line,
                                               bool transcript_check) {
  auto u = unwrap_script_wrappers(TranscriptPlaces{state.project_root, state.temp_dir},
                                  command_line, transcript_check);
  if (!u || !u->changed) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < u->segments.size(); ++i) {
    if (i > 0) out += '\n';
    out += u->segments[i];
  }
  return out;
}

namespace {

// Words that run the rest of their command line as a command of its own.
constexpr std::string_view kRunWrappers[] = {
    "env",      "xargs",       "sudo",       "doas",    "exec",   "setsid", "stdbuf",   "nice",
    "nohup",    "timeout",     "command",    "builtin", "time",   "ionice", "unbuffer", "chroot",
    "flock",    "watch",       "caffeinate", "su",      "strace", "ltrace", "taskset",  "chrt",
    "firejail", "proxychains", "npx",        "bunx",    "pnpx",   "uvx",    "pipx"};
constexpr std::string_view kShells[] = {"sh",  "bash", "zsh",  "dash",
                                        "ksh", "mksh", "fish", "busybox"};
constexpr std::string_view kInterpreters[] = {"python", "python3", "node", "deno", "bun",
                                              "ruby",   "perl",    "php",  "lua",  "luajit",
                                              "awk",    "gawk",    "mawk"};
constexpr std::size_t kMaxVariants = 256;
constexpr int kMaxUnwrapDepth = 4;

void add_variant(CommandVariants& v, std::string t) {
  if (v.texts.size() >= kMaxVariants) {
    v.overflow = true;
    return;
  }
  v.texts.push_back(std::move(t));
}

void line_variants(const TranscriptPlaces& places, std::string_view line, int depth,
                   CommandVariants& v);

void segment_variants(const TranscriptPlaces& places, std::string_view seg, int depth,
                      CommandVariants& v) {
  std::string s(strip_command_prefix(seg, true));
  if (s.empty()) return;
  add_variant(v, s);
  // Quotes and escapes change nothing of what runs: r''m and "rm" are rm.
  if (s.find_first_of("'\"\\") != std::string::npos) {
    std::string plain;
    for (const auto& w : shell_words(s)) {
      if (!plain.empty()) plain += ' ';
      plain += w;
    }
    if (plain != s && depth < kMaxUnwrapDepth) segment_variants(places, plain, depth + 1, v);
  }
  auto fw = first_word(s);
  auto base = command_base_name(fw);
  std::string rest = fw.size() < s.size() ? s.substr(fw.size() + 1) : std::string();
  if (base != fw) add_variant(v, rest.empty() ? std::string(base) : std::string(base) + " " + rest);
  auto too_deep = [&] {
    if (depth < kMaxUnwrapDepth) return false;
    v.overflow = true;
    return true;
  };
  if (word_in(kRunWrappers, base)) {
    if (too_deep()) return;
    // Every later word may be where the wrapped command starts; options with
    // values make a precise reading depend on each program's syntax.
    std::size_t pos = 0;
    while (pos < rest.size()) {
      auto tail = std::string_view(rest).substr(pos);
      segment_variants(places, tail, depth + 1, v);
      if (v.overflow) return;
      auto sp = rest.find(' ', pos);
      if (sp == std::string::npos) break;
      pos = sp + 1;
    }
    return;
  }
  auto words = shell_words(s);
  if (words.empty()) return;
  if (base == "eval") {
    if (too_deep()) return;
    std::string script;
    for (std::size_t i = 1; i < words.size(); ++i) {
      if (i > 1) script += ' ';
      script += words[i];
    }
    line_variants(places, script, depth + 1, v);
    return;
  }
  // A command word computed at run time can be any program.
  if (fw.find_first_of("$`") != std::string::npos) {
    v.opaque = true;
    return;
  }
  if (word_in(kInterpreters, base)) {
    // Code given inline (awk's program is always inline) is looked at for
    // the rule's command word.
    bool inline_code = base.ends_with("awk");
    for (std::size_t i = 1; i < words.size(); ++i) {
      const auto& w = words[i];
      if (w == "-c" || w == "-e" || w == "-r" || w == "--eval" || w == "-E") inline_code = true;
    }
    if (inline_code) {
      std::string code;
      for (std::size_t i = 1; i < words.size(); ++i) code += words[i] + " ";
      v.unreadable.push_back(std::move(code));
    }
    return;
  }
  if (word_in(kShells, base)) {
    // The options come first, in any order ("-c" among them), then the first other word:
    // the commands with -c, else a script file. Options that take a value (-o, +o, -O, +O,
    // --rcfile, --init-file) keep theirs from being taken for either.
    static constexpr std::string_view kValued[] = {"--rcfile", "--init-file"};
    bool inline_code = false;
    std::optional<std::size_t> first_operand;
    for (std::size_t i = 1; i < words.size() && !first_operand; ++i) {
      const auto& w = words[i];
      if (w == "--" || w == "-") {
        if (i + 1 < words.size()) first_operand = i + 1;
        break;
      }
      const bool short_group = w.size() >= 2 && (w[0] == '-' || w[0] == '+') && w[1] != '-';
      if (short_group) {
        if (w[0] == '-' && w.find('c') != std::string::npos) inline_code = true;
        const std::size_t value_at = w.find_first_of("oO", 1);
        if (value_at != std::string::npos && value_at + 1 == w.size()) ++i;
        continue;
      }
      if (w.starts_with("--")) {
        if (value_follows(w, "", kValued)) ++i;
        continue;
      }
      auto mark = w.find_first_of("<>");
      if (mark != std::string::npos && w.find_first_not_of("0123456789&") >= mark) {
        // A redirection, not a script: its target may be the next word.
        if (w.find_first_not_of("<>&0123456789", mark) == std::string::npos) ++i;
        continue;
      }
      first_operand = i;
    }
    if (inline_code) {
      if (!first_operand) return;
      if (too_deep()) return;
      line_variants(places, words[*first_operand], depth + 1, v);
      return;
    }
    if (first_operand) return;
    // A shell without a script reads its commands from its input: a pipe or
    // a here-string, whose text nobody can see here.
    v.opaque = true;
  }
}

void line_variants(const TranscriptPlaces& places, std::string_view line, int depth,
                   CommandVariants& v) {
  auto u = unwrap_script_wrappers(places, line, false);
  if (!u) {
    v.unreadable.emplace_back(line);
    return;
  }
  for (const auto& s : u->segments) {
    segment_variants(places, s, depth, v);
    if (v.overflow) return;
  }
}

}  // namespace

CommandVariants command_variants(const PermitState& state, std::string_view line) {
  CommandVariants v;
  line_variants(TranscriptPlaces{state.project_root, state.temp_dir}, line, 0, v);
  return v;
}

namespace {

// Whether a rule could apply to a line that cannot be read: its command word
// occurs in the line (quotes and escapes removed) as a piece of its own.
bool rule_could_apply(const PermissionRule& rule, std::string_view line) {
  std::string_view prefix = platform::trim_unicode_space(
      std::string_view(rule.pattern).substr(0, rule.pattern.find('*')));
  std::string_view word = command_base_name(first_word(prefix));
  if (word.empty()) return true;
  std::string plain;
  for (char c : line) {
    if (c != '\\' && c != '\'' && c != '"') plain += c;
  }
  for (auto piece : shell_token_pieces(plain)) {
    if (!piece.empty() && command_base_name(piece) == word) return true;
  }
  return false;
}

}  // namespace

const PermissionRule* find_matching_rule(PermitState& state,
                                         const std::vector<PermissionRule>& rules,
                                         const ToolCallView& call, const CallSubject& subject) {
  std::string_view name = rule_tool_name(call.tool);
  const auto* cmd = std::get_if<SubjectCommand>(&subject);
  if (!cmd) {
    for (const auto& r : rules) {
      if (r.tool == name && match_rule_pattern(state, r.pattern, call.args, subject)) return &r;
    }
    return nullptr;
  }
  bool any = std::any_of(rules.begin(), rules.end(), [&](const auto& r) { return r.tool == name; });
  if (!any) return nullptr;
  std::string collapsed = collapse_whitespace(cmd->command);
  CommandVariants v = command_variants(state, cmd->command);
  for (const auto& r : rules) {
    if (r.tool != name) continue;
    if (command_pattern_match(r.pattern, collapsed)) return &r;
    for (const auto& t : v.texts) {
      if (command_pattern_match(r.pattern, t)) return &r;
    }
    for (const auto& line : v.unreadable) {
      if (rule_could_apply(r, line)) return &r;
    }
    if (v.opaque) return &r;
    if (v.overflow && rule_could_apply(r, cmd->command)) return &r;
  }
  return nullptr;
}

bool match_rule_pattern(const PermitState& state, std::string_view pattern, std::string_view args,
                        const CallSubject& subject) {
  if (std::holds_alternative<SubjectCommand>(subject)) return false;
  if (const auto* p = std::get_if<SubjectPath>(&subject)) {
    if (pattern.starts_with("~/")) {
      if (!state.home_dir) return false;
      return glob_match(join_path(*state.home_dir, pattern.substr(2)), p->path);
    }
    if (pattern.starts_with('/')) return glob_match(pattern, p->path);
    if (pattern.starts_with("./")) pattern.remove_prefix(2);
    if (!path_inside(p->path, state.project_root)) return false;
    return glob_match(pattern, relative_to(p->path, state.project_root));
  }
  if (const auto* w = std::get_if<SubjectWeb>(&subject)) {
    return star_match(ascii_lower(pattern), w->host);
  }
  if (const auto* m = std::get_if<SubjectMcp>(&subject)) return star_match(pattern, m->name);
  if (const auto* a = std::get_if<SubjectAgent>(&subject)) return star_match(pattern, a->type);
  return star_match(pattern, args);
}

std::optional<PermitDecision> repeat_decision(PermitState& state, const ToolCallView& call,
                                              PermissionMode mode) {
  auto key = resolve_call_path(state, call);
  for (auto it = state.remembered.rbegin(); it != state.remembered.rend(); ++it) {
    const auto& e = *it;
    if (e.tool != call.tool || e.args != call.args) continue;
    if (key.has_value() != e.key.has_value()) continue;
    if (key && !path_equal(*key, *e.key)) continue;
    bool counts = mode == PermissionMode::Ask    ? e.by == DecidedBy::Human
                  : mode == PermissionMode::Auto ? true
                                                 : (e.allowed || e.by == DecidedBy::Human);
    if (!counts) continue;
    std::string reason = platform::trim_unicode_space(e.reason).empty()
                             ? std::string("already decided")
                             : "already decided: " + e.reason;
    return PermitDecision{reason, e.message, e.checker_label, e.allowed, DecidedBy::Cache};
  }
  return std::nullopt;
}

}  // namespace vx::core::permit
