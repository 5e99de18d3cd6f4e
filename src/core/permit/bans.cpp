// Hard bans and protected targets.
#include "core/permit/bans.h"

#include <algorithm>
#include <cstring>

#include "core/permit/matching.h"
#include "core/permit/path_text.h"
#include "core/permit/paths.h"
#include "core/permit/shell.h"
#include "platform/text/strings.h"

namespace vx::core::permit {
namespace {

constexpr const char* kBanKeys =
    "the agent does not read vexmoor's keys (auth.json, minisign.key, *.key, secrets, tokens, "
    "credentials/); narrow the path";
constexpr const char* kBanConfig =
    "the agent does not edit vexmoor's configuration directory (keys, settings, permissions, "
    "plugins)";
constexpr const char* kBanProjectPermissions = "the agent does not edit the project's permissions";
constexpr const char* kBanHooks = "git hooks run without asking — the agent does not edit them";
constexpr const char* kBanGit =
    "git runs what its configuration names — the agent does not edit `.git`";
constexpr const char* kBanWorkflows = "the agent does not edit the project's workflows";
constexpr const char* kBanAgents = "the agent does not edit the subagent types";
constexpr const char* kBanSkills = "the agent does not edit the project's skills";
constexpr const char* kBanWeakened = "vexmoor is not run by the agent with weakened permissions";

std::string without_quotes(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c != '\\' && c != '\'' && c != '"') out += c;
  }
  return out;
}

std::vector<std::string_view> nonempty_pieces(std::string_view s) {
  auto p = shell_token_pieces(s);
  std::erase_if(p, [](std::string_view x) { return x.empty(); });
  return p;
}

bool weakens_permissions(std::string_view command) {
  std::string t = without_quotes(command);
  constexpr std::string_view kVar = "VEXMOOR_PERMISSION";
  for (auto at = t.find(kVar); at != std::string::npos; at = t.find(kVar, at + 1)) {
    if (at == 0) return true;
    bool read = t[at - 1] == '$' || (at >= 2 && t[at - 1] == '{' && t[at - 2] == '$');
    if (!read) return true;
  }
  auto pieces = nonempty_pieces(t);
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (pieces[i] == "--yolo") return true;
    if (pieces[i] == "--permission" && (i + 1 >= pieces.size() || pieces[i + 1] != "ask")) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::optional<std::string> hard_ban(const PermitState& state, std::string_view tool,
                                    const CallSubject& subject) {
  if (const auto* p = std::get_if<SubjectPath>(&subject)) {
    if (tool == "read" || tool == "grep" || tool == "outline") {
      if (state.config_dir && is_secret_config_path(p->path, *state.config_dir)) return kBanKeys;
      return std::nullopt;
    }
    if (tool == "edit" || tool == "write") {
      auto comps = path_components(p->path);
      if (state.config_dir) {
        auto pc = path_components(p->path);
        std::string config = normalize_path(*state.config_dir);
        auto cc = path_components(config);
        bool inside = cc.size() <= pc.size() &&
                      std::equal(cc.begin(), cc.end(), pc.begin(),
                                 [](auto a, auto b) { return eq_ignore_ascii_case(a, b); });
        if (inside) return kBanConfig;
      }
      if (comps.size() >= 2 && eq_ignore_ascii_case(comps[comps.size() - 2], ".vexmoor") &&
          eq_ignore_ascii_case(comps.back(), "permissions.toml")) {
        return kBanProjectPermissions;
      }
      if (has_component_pair(comps, ".git", "hooks")) return kBanHooks;
      for (auto c : comps) {
        if (eq_ignore_ascii_case(c, ".git") || eq_ignore_ascii_case(c, ".gitmodules"))
          return kBanGit;
      }
      if (has_component_pair(comps, ".vexmoor", "workflows")) return kBanWorkflows;
      if (has_component_pair(comps, ".vexmoor", "agents")) return kBanAgents;
      if (has_component_pair(comps, ".vexmoor", "skills")) return kBanSkills;
    }
    return std::nullopt;
  }
  if (const auto* c = std::get_if<SubjectCommand>(&subject)) {
    if (rule_tool_name(tool) == "bash" && weakens_permissions(c->command)) return kBanWeakened;
  }
  return std::nullopt;
}

namespace {

constexpr std::string_view kProtectedTexts[] = {
    ".config/vexmoor",           "auth.json", "minisign.key", ".vexmoor/skills",
    ".vexmoor/permissions.toml", ".git/",     ".gitmodules",  ".vexmoor/workflows"};

// git options that read configuration rather than write it, when they come
// before the first argument.
bool git_config_reads(const std::vector<std::string>& words, std::size_t from) {
  // The options of git config that take a value: the value is no action.
  static constexpr std::string_view kValued[] = {"--file", "--blob", "--type", "--default"};
  for (std::size_t i = from; i < words.size(); ++i) {
    const auto& w = words[i];
    if (w.empty()) break;
    if (w[0] == '-') {
      if (w == "-l" || w == "--list" || w == "--get" || w == "--get-all" || w == "--get-regexp") {
        return true;
      }
      if (value_follows(w, "f", kValued)) ++i;
      continue;
    }
    return w == "get" || w == "list";
  }
  return false;
}

bool git_words_fire_in(std::string_view command) {
  // Every blank separates words here: a tab or a newline must not hide `git`.
  std::string spaced(command);
  for (auto& c : spaced) {
    if (platform::is_space(c)) c = ' ';
  }
  auto words = word_pieces(shell_words(spaced));
  for (std::size_t i = 0; i < words.size(); ++i) {
    const auto& w = words[i];
    // Variables that point git elsewhere or feed it configuration are set in
    // more ways than NAME=value: printf -vNAME, read, declare, ${NAME:=x}.
    if (w.find("GIT_DIR") != std::string::npos || w.find("GIT_CONFIG") != std::string::npos) {
      return true;
    }
    std::size_t s = 0;
    while (s <= w.size()) {
      auto e = w.find('/', s);
      if (e == std::string::npos) e = w.size();
      if (eq_ignore_ascii_case(std::string_view(w).substr(s, e - s), ".git")) return true;
      s = e + 1;
    }
    if (command_base_name(w) != "git") continue;
    for (std::size_t k = i + 1; k < words.size(); ++k) {
      const auto& x = words[k];
      if (x.starts_with("-c") || x.starts_with("--config-env") || x.starts_with("--git-dir")) {
        return true;
      }
      // git's own options that take the next word as their value.
      if (x == "-C" || x == "--work-tree" || x == "--namespace" || x == "--super-prefix") {
        ++k;
        continue;
      }
      if (x.starts_with("-")) continue;
      if (x.empty()) break;
      if (x == "config" && !git_config_reads(words, k + 1)) return true;
      break;
    }
  }
  return false;
}

// The words of the whole text and of each of its commands: a quote inside a
// comment would join the lines after it into one word of the whole text.
bool git_words_fire(std::string_view command) {
  if (git_words_fire_in(command)) return true;
  auto segs = split_command_line(command);
  return segs && std::any_of(segs->begin(), segs->end(),
                             [](const std::string& s) { return git_words_fire_in(s); });
}

bool hidden_spelling(std::string_view command) {
  std::string t = ascii_lower(without_quotes(command));
  bool examine = t.find('`') != std::string::npos;
  for (std::size_t i = 0; !examine && i + 1 < t.size(); ++i) {
    char n = t[i + 1];
    if (t[i] == '$' && ((n >= 'a' && n <= 'z') || n == '(' || n == '_' || n == '{')) examine = true;
  }
  if (!examine) return false;
  for (std::string_view x : {".config", "vexmoor/", "auth.js", "minisign", "appdata"}) {
    if (t.find(x) != std::string::npos) return true;
  }
  return false;
}

bool is_walker(std::string_view w) {
  auto b = w.substr(w.rfind('/') == std::string_view::npos ? 0 : w.rfind('/') + 1);
  static constexpr std::string_view kWalkers[] = {"tar", "zip", "find", "du", "rg", "rsync", "scp"};
  return std::find(std::begin(kWalkers), std::end(kWalkers), b) != std::end(kWalkers);
}

std::string_view last_part(std::string_view w) {
  auto p = w.rfind('/');
  return p == std::string_view::npos ? w : w.substr(p + 1);
}

bool short_cluster_has(std::string_view w, const char* letters) {
  return w.size() >= 2 && w[0] == '-' && w[1] != '-' &&
         w.find_first_of(letters, 1) != std::string_view::npos;
}

// Leading variable or home reference replaced; other variables become `*`.
// `from_root_star` tells that the pattern begins with an unknown place.
std::string expand_word(const PermitState& state, std::string_view w, bool& from_root_star) {
  from_root_star = false;
  std::string out;
  std::size_t i = 0;
  auto lead = [&](std::string_view name, const std::optional<std::string>& value) {
    for (std::string_view form : {std::string_view("$"), std::string_view("${")}) {
      std::string f = std::string(form) + std::string(name) + (form == "${" ? "}" : "");
      if (w.starts_with(f) && (w.size() == f.size() || w[f.size()] == '/')) {
        if (!value) return false;
        out = *value;
        i = f.size();
        return true;
      }
    }
    return false;
  };
  std::optional<std::string> config_parent;
  if (state.config_dir) config_parent = parent_path(normalize_path(*state.config_dir));
  if ((w == "~" || w.starts_with("~/")) && state.home_dir) {
    out = *state.home_dir;
    i = 1;
  } else if (lead("HOME", state.home_dir) || lead("XDG_CONFIG_HOME", config_parent) ||
             lead("APPDATA", config_parent)) {
  } else if (w.starts_with('~')) {
    out = "*";
    i = 1;
    while (i < w.size() && w[i] != '/') ++i;
    from_root_star = true;
  }
  for (; i < w.size(); ++i) {
    char c = w[i];
    if (c != '$' || i + 1 >= w.size()) {
      out += c;
      continue;
    }
    char n = w[i + 1];
    std::size_t j = i + 1;
    if (n == '{') {
      auto e = w.find('}', i + 2);
      j = e == std::string_view::npos ? w.size() : e + 1;
    } else if ((n >= 'a' && n <= 'z') || (n >= 'A' && n <= 'Z') || n == '_') {
      while (j < w.size() && ((w[j] >= 'a' && w[j] <= 'z') || (w[j] >= 'A' && w[j] <= 'Z') ||
                              (w[j] >= '0' && w[j] <= '9') || w[j] == '_')) {
        ++j;
      }
    } else if ((n >= '0' && n <= '9') || std::strchr("?!#@*-", n) != nullptr) {
      j = i + 2;
    } else {
      out += c;
      continue;
    }
    if (out.empty()) from_root_star = true;
    out += '*';
    i = j - 1;
  }
  return out;
}

bool path_arguments_fire(const PermitState& state, std::string_view command) {
  if (command.find_first_of("[{$*./?~") == std::string_view::npos) return false;
  std::vector<std::vector<std::string_view>> protected_dirs;
  std::vector<std::string> owned;
  if (state.config_dir) owned.push_back(normalize_path(*state.config_dir));
  if (state.home_dir)
    owned.push_back(normalize_path(join_path(*state.home_dir, ".config/vexmoor")));
  if (owned.empty()) return false;
  for (const auto& o : owned) protected_dirs.push_back(path_components(o));
  auto words = nonempty_pieces(command);
  bool has_cp = std::any_of(words.begin(), words.end(),
                            [](std::string_view w) { return last_part(w) == "cp"; });
  bool recursive = false;
  for (auto w : words) {
    if (is_walker(w)) recursive = true;
    bool flag = w == "--archive" || w == "--recursive";
    if (has_cp && (flag || short_cluster_has(w, "Rar"))) recursive = true;
    if (!has_cp && (flag || short_cluster_has(w, "rR"))) recursive = true;
  }
  std::string base = state.project_root;
  bool after_cd = false;
  for (auto raw : words) {
    std::string w = without_quotes(raw);
    if (after_cd && w.size() > 1 && w[0] == '-') continue;
    bool star_root = false;
    std::string pat = expand_word(state, w, star_root);
    bool names_dir = after_cd;
    after_cd = w == "cd" || w == "pushd";
    if (pat.empty()) continue;
    std::string full;
    std::vector<std::string_view> pc;
    if (star_root) {
      full = normalize_path("/" + pat);
      pc = path_components(full);
      pc.erase(pc.begin());  // the root
      while (!pc.empty() &&
             std::all_of(pc.front().begin(), pc.front().end(), [](char c) { return c == '*'; })) {
        pc.erase(pc.begin());
      }
      if (pc.empty()) continue;
      for (const auto& d : protected_dirs) {
        for (std::size_t s = 0; s < d.size(); ++s) {
          std::vector<std::string_view> tail(d.begin() + static_cast<std::ptrdiff_t>(s), d.end());
          auto m = match_component_patterns(pc, tail);
          if (m == PatternMatch::Matched || (recursive && m == PatternMatch::Deeper)) return true;
        }
      }
    } else {
      full = normalize_path(join_path(base, pat));
      pc = path_components(full);
      for (const auto& d : protected_dirs) {
        auto m = match_component_patterns(pc, d);
        if (m == PatternMatch::Matched || (recursive && m == PatternMatch::Deeper)) return true;
      }
    }
    if (names_dir && !star_root) base = full;
  }
  return false;
}

// A word that reaches a protected directory through a symbolic link says
// nothing of it in its text; the links of plain words are followed.
bool links_into_protected(const PermitState& state, std::string_view command) {
  std::vector<std::string> dirs;
  for (const auto& k : state.known_dirs) {
    if (state.config_dir && k.named == *state.config_dir) {
      dirs.push_back(normalize_path(k.named));
      dirs.push_back(normalize_path(k.resolved));
    }
  }
  if (state.home_dir) {
    std::string d = normalize_path(join_path(*state.home_dir, ".config/vexmoor"));
    dirs.push_back(resolve_links(d));
    dirs.push_back(d);
  }
  if (dirs.empty()) return false;
  std::string base = state.project_root;
  bool after_cd = false;
  int budget = 256;
  for (auto raw : nonempty_pieces(command)) {
    if (--budget < 0) return false;
    std::string w = without_quotes(raw);
    bool names_dir = after_cd;
    after_cd = w == "cd" || w == "pushd";
    if (w.empty() || w[0] == '-' || w[0] == '$' || w[0] == '~' ||
        w.find_first_of("*?[{$`") != std::string::npos) {
      continue;
    }
    std::string resolved = resolve_links(join_path(base, w));
    for (const auto& d : dirs) {
      if (path_inside(resolved, d)) return true;
    }
    if (names_dir) base = resolved;
  }
  return false;
}

}  // namespace

bool touches_protected(const PermitState& state, std::string_view rule_name,
                       const CallSubject& subject) {
  const auto* c = std::get_if<SubjectCommand>(&subject);
  if (rule_name != "bash" || !c) return false;
  std::string_view cmd = c->command;
  for (auto t : kProtectedTexts) {
    if (cmd.find(t) != std::string_view::npos) return true;
  }
  if (state.config_dir && cmd.find(*state.config_dir) != std::string_view::npos) return true;
  if (git_words_fire(cmd)) return true;
  if (hidden_spelling(cmd)) return true;
  return path_arguments_fire(state, cmd) || links_into_protected(state, cmd);
}

namespace {
constexpr std::string_view kAgentPrograms[] = {
    "vexmoor", "claude", "codex", "agy",   "muse",  "gemini",       "aider",  "opencode",
    "goose",   "amp",    "qwen",  "crush", "cline", "cursor-agent", "copilot"};

bool forces_ask(std::string_view text) {
  std::string plain = without_quotes(text);
  auto pieces = nonempty_pieces(plain);
  for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
    if (pieces[i] == "--permission" && pieces[i + 1] == "ask") return true;
  }
  return false;
}
}  // namespace

std::optional<std::string> runs_agent_program(const PermitState& state, std::string_view command) {
  auto found = command_variants(state, command);
  auto is_agent = [](std::string_view name) {
    return std::find(std::begin(kAgentPrograms), std::end(kAgentPrograms), name) !=
           std::end(kAgentPrograms);
  };
  for (const auto& t : found.texts) {
    auto words = shell_words(t);
    if (words.empty()) continue;
    auto name = command_base_name(words[0]);
    if (!is_agent(name)) continue;
    if (name == "vexmoor" && forces_ask(t)) continue;
    return "the command runs an agent program (" + std::string(name) +
           "), whose own checker would take this model's words for the human's; it runs only "
           "when the human says so";
  }
  if (!found.unreadable.empty() || found.overflow) {
    std::string plain = without_quotes(command);
    for (auto piece : nonempty_pieces(plain)) {
      if (is_agent(command_base_name(piece))) {
        return std::string(
            "the command may run an agent program and cannot be read with certainty");
      }
    }
  }
  return std::nullopt;
}

}  // namespace vx::core::permit
