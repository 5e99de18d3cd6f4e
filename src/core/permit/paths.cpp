// Path tests of the permission engine.
#include "core/permit/paths.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <utility>

#include "ai/transport/url.h"
#include "core/permit/path_text.h"
#include "json/json.h"
#include "platform/dir_reader.h"

namespace vx::core::permit {

namespace {

const std::string* string_member(const ai::ToolCallArgs& read, std::string_view key) {
  return read.members ? ai::arg_string(*read.members, key) : nullptr;
}

}  // namespace

std::optional<std::string> tool_arg_string(std::string_view args, std::string_view key) {
  auto members = ai::parse_tool_args(args);
  if (!members) return std::nullopt;
  const std::string* v = ai::arg_string(*members, key);
  if (!v) return std::nullopt;
  return *v;
}

std::shared_ptr<const ai::ToolCallArgs> call_args(const ToolCallView& call) {
  return call.read ? call.read : ai::read_tool_call_args(call.args, false);
}

CallSubject call_subject(std::string_view tool, std::string_view args,
                         std::string_view project_root) {
  return call_subject(tool, *ai::read_tool_call_args(args, false), project_root);
}

CallSubject call_subject(std::string_view tool, const ai::ToolCallArgs& read,
                         std::string_view project_root) {
  auto arg = [&](std::string_view key, std::string_view fallback) {
    const std::string* v = string_member(read, key);
    return v ? *v : std::string(fallback);
  };
  if (tool == "bash" || tool == "job_start") return SubjectCommand{arg("command", "")};
  if (tool == "read" || tool == "edit" || tool == "write" || tool == "outline") {
    return SubjectPath{normalize_path(join_path(project_root, arg("path", "")))};
  }
  if (tool == "grep" || tool == "find") {
    return SubjectPath{normalize_path(join_path(project_root, arg("path", ".")))};
  }
  if (tool == "mcp_call") return SubjectMcp{arg("server", "") + ":" + arg("tool", "")};
  if (tool == "task") return SubjectAgent{arg("subagent_type", "general")};
  if (tool == "web_fetch") {
    std::string url = arg("url", "");
    std::string host;
    if (auto u = ai::parse_url(url)) host = ascii_lower(u->host);
    return SubjectWeb{host, url};
  }
  return SubjectNone{};
}

std::string call_path(std::string_view tool, std::string_view args, std::string_view wd) {
  return call_path(tool, *ai::read_tool_call_args(args, false), wd);
}

std::string call_path(std::string_view tool, const ai::ToolCallArgs& read, std::string_view wd) {
  const std::string* p = string_member(read, "path");
  if (!p) return (tool == "grep" || tool == "find") ? join_path(wd, ".") : std::string(wd);
  return join_path(wd, *p);
}

namespace {

std::optional<std::string> read_link(const std::string& path) {
  char buf[PATH_MAX];
  ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
  if (n < 0) return std::nullopt;
  std::string t(buf, static_cast<std::size_t>(n));
  if (t.starts_with("\\\\?\\UNC\\")) {
    t = "\\\\" + t.substr(8);
  } else if (t.starts_with("\\\\?\\")) {
    t = t.substr(4);
  }
  return t;
}

void pop_component(std::string& built) {
  if (built == "/" || built.empty()) return;
  auto p = built.rfind('/');
  if (p == std::string::npos) {
    built.clear();
  } else if (p == 0) {
    built = "/";
  } else {
    built.resize(p);
  }
}

}  // namespace

std::string resolve_links(std::string_view path, int& counter) {
  std::string built;
  auto comps = path_components(path);
  for (std::size_t i = 0; i < comps.size(); ++i) {
    auto c = comps[i];
    if (c == "/") {
      built = "/";
      continue;
    }
    if (c == ".") continue;
    if (c == "..") {
      pop_component(built);
      continue;
    }
    std::string next = join_path(built, c);
    auto link = read_link(next);
    if (!link) {
      built = std::move(next);
      continue;
    }
    if (++counter > kMaxLinks) return built;
    std::string joined = join_path(built, *link);
    built = resolve_links(joined, counter);
    if (counter > kMaxLinks) return built;
  }
  return built.empty() ? std::string(".") : built;
}

std::string resolve_links(std::string_view path) {
  int counter = 0;
  return resolve_links(path, counter);
}

namespace {

std::string map_through_aliases(const PermitState& state, const std::string& path) {
  auto pc = path_components(path);
  const KnownDir* best = nullptr;
  std::size_t best_rest = 0;
  for (const auto& k : state.known_dirs) {
    if (!path_inside(path, k.resolved)) continue;
    std::size_t rest = pc.size() - path_components(k.resolved).size();
    if (!best || rest > best_rest) {
      best = &k;
      best_rest = rest;
    }
  }
  if (best) return normalize_path(join_path(best->named, relative_to(path, best->resolved)));
  for (const auto& k : state.known_dirs) {
    if (!path_inside(k.resolved, path)) continue;
    auto rc = path_components(k.resolved);
    std::size_t below = rc.size() - pc.size();
    auto nc = path_components(k.named);
    if (below > nc.size()) continue;
    std::string ancestor;
    for (std::size_t i = 0; i + below < nc.size(); ++i) ancestor = join_path(ancestor, nc[i]);
    std::string tail = relative_to(k.resolved, path);
    if (!ancestor.empty() && path_equal(join_path(ancestor, tail), k.named)) return ancestor;
  }
  return path;
}

}  // namespace

std::optional<std::string> resolve_call_path(PermitState& state, const ToolCallView& call) {
  std::shared_ptr<const ai::ToolCallArgs> read = call_args(call);
  auto subject = call_subject(call.tool, *read, state.project_root);
  if (!std::holds_alternative<SubjectPath>(subject)) return std::nullopt;
  std::pair<std::string, std::string> key{std::string(call.tool), std::string(call.args)};
  if (state.path_cache_on) {
    if (auto it = state.path_cache.find(key); it != state.path_cache.end()) return it->second;
  }
  std::string resolved = resolve_links(call_path(call.tool, *read, state.project_root));
  std::optional<std::string> result = map_through_aliases(state, resolved);
  if (state.path_cache_on) state.path_cache.emplace(std::move(key), result);
  return result;
}

namespace {
bool home_blocks_project(const PermitState& state) {
  if (parent_path(state.project_root).empty()) return true;
  return state.home_dir && path_inside(normalize_path(*state.home_dir), state.project_root);
}
}  // namespace

bool inside_project(const PermitState& state, std::string_view path) {
  return path_inside(path, state.project_root) && !home_blocks_project(state);
}

bool inside_find_area(const PermitState& state, std::string_view path) {
  if (home_blocks_project(state)) return false;
  if (state.project_parent) return path_inside(path, *state.project_parent);
  return path_inside(path, state.project_root);
}

bool inside_scratch_dir(const PermitState& state, std::string_view path) {
  return state.temp_dir && path_inside(path, *state.temp_dir) && !has_dotdot_component(path);
}

bool may_write_without_asking(const PermitState& state, std::string_view path) {
  if (inside_project(state, path)) {
    bool hidden = false;
    std::string rel_ = relative_to(path, state.project_root);
    for (auto c : path_components(rel_)) {
      if (!c.empty() && c[0] == '.') hidden = true;
    }
    if (!hidden) return true;
  }
  return inside_scratch_dir(state, path);
}

bool is_secret_config_path(std::string_view path, std::string_view config) {
  std::string c = normalize_path(config);
  if (path_inside(path, join_path(c, "auth.json")) ||
      path_inside(path, join_path(c, "minisign.key"))) {
    return true;
  }
  if (!path_inside(path, c)) return false;
  std::string rel_ = relative_to(path, c);
  for (auto comp : path_components(rel_)) {
    std::string l = ascii_lower(comp);
    if ((l.size() >= 4 && l.ends_with(".key")) || l.find("secret") != std::string::npos ||
        l.find("token") != std::string::npos || l == "credentials") {
      return true;
    }
  }
  return false;
}

bool has_component_pair(const std::vector<std::string_view>& comps, std::string_view first,
                        std::string_view second) {
  for (std::size_t i = 0; i + 1 < comps.size(); ++i) {
    if (eq_ignore_ascii_case(comps[i], first) && eq_ignore_ascii_case(comps[i + 1], second)) {
      return true;
    }
  }
  return false;
}

namespace {

char fold_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
char fold_upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Length of a complete {...} group at p, 0 when none.
std::size_t brace_group(std::string_view p, std::size_t i) {
  if (p[i] != '{') return 0;
  auto e = p.find('}', i + 1);
  return e == std::string_view::npos ? 0 : e - i + 1;
}

// Matches one [...] class at p[i] against byte c; sets len to the class's length.
std::optional<bool> class_match(std::string_view p, std::size_t i, char c, std::size_t& len) {
  std::size_t j = i + 1;
  bool negate = false;
  if (j < p.size() && (p[j] == '!' || p[j] == '^')) {
    negate = true;
    ++j;
  }
  std::size_t first = j;
  auto close = p.find(']', first + 1);
  if (first >= p.size() || close == std::string_view::npos) return std::nullopt;
  bool hit = false;
  for (std::size_t k = first; k < close; ++k) {
    char lo = p[k], hi = p[k];
    if (k + 2 < close && p[k + 1] == '-') {
      hi = p[k + 2];
      k += 2;
    }
    for (char x : {c, fold_lower(c), fold_upper(c)}) {
      if (x >= lo && x <= hi) hit = true;
    }
  }
  len = close - i + 1;
  return hit != negate;
}

}  // namespace

bool component_glob(std::string_view p, std::string_view t) {
  std::size_t pi = 0, ti = 0;
  std::optional<std::size_t> star_p, star_t;
  while (ti < t.size()) {
    if (pi < p.size()) {
      std::size_t g = brace_group(p, pi);
      if (p[pi] == '*' || g > 0) {
        star_p = pi + (g > 0 ? g : 1);
        star_t = ti;
        pi = *star_p;
        continue;
      }
      if (p[pi] == '?') {
        ++pi;
        ++ti;
        continue;
      }
      if (p[pi] == '[') {
        std::size_t len = 0;
        auto m = class_match(p, pi, t[ti], len);
        if (m) {
          if (*m) {
            pi += len;
            ++ti;
            continue;
          }
        } else if (fold_lower(t[ti]) == '[') {
          ++pi;
          ++ti;
          continue;
        }
      } else if (fold_lower(p[pi]) == fold_lower(t[ti])) {
        ++pi;
        ++ti;
        continue;
      }
    }
    if (!star_p) return false;
    pi = *star_p;
    ti = ++*star_t;
  }
  while (pi < p.size()) {
    if (p[pi] == '*') {
      ++pi;
    } else if (std::size_t g = brace_group(p, pi); g > 0) {
      pi += g;
    } else {
      return false;
    }
  }
  return true;
}

PatternMatch match_component_patterns(const std::vector<std::string_view>& patterns,
                                      const std::vector<std::string_view>& comps) {
  std::size_t n = std::min(patterns.size(), comps.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (!component_glob(patterns[i], comps[i])) return PatternMatch::None;
  }
  return patterns.size() < comps.size() ? PatternMatch::Deeper : PatternMatch::Matched;
}

bool is_listed_subagent_type(const std::vector<std::string>& list, std::string_view name) {
  for (const auto& n : list) {
    if (n == name) return true;
  }
  return false;
}

std::optional<std::string> real_path(std::string_view path) {
  std::string p(path);
  char* r = ::realpath(p.c_str(), nullptr);
  if (r == nullptr) return std::nullopt;
  std::string out(r);
  ::free(r);
  return out;
}

bool links_below_lead_inside(std::string_view dir,
                             const std::function<bool(std::string_view)>& leads_inside,
                             std::size_t& budget) {
  // A directory reached twice, through links or a loop of them, is walked once:
  // its links were judged the first time.
  std::set<std::pair<dev_t, ino_t>> walked;
  std::vector<std::string> pending{std::string(dir)};
  while (!pending.empty()) {
    const std::string d = std::move(pending.back());
    pending.pop_back();
    struct stat st {};
    if (::stat(d.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    if (!walked.emplace(st.st_dev, st.st_ino).second) continue;
    // A directory the walk cannot open, the command cannot read either.
    platform::DirReader reader(d);
    while (auto entry = reader.next()) {
      if (budget == 0) return false;
      --budget;
      std::string path = join_path(d, entry->name);
      platform::DirEntryKind kind = entry->kind;
      if (kind == platform::DirEntryKind::Unknown) {
        struct stat ls {};
        if (::lstat(path.c_str(), &ls) != 0) continue;
        kind = S_ISLNK(ls.st_mode)   ? platform::DirEntryKind::Link
               : S_ISDIR(ls.st_mode) ? platform::DirEntryKind::Directory
                                     : platform::DirEntryKind::Other;
      }
      if (kind == platform::DirEntryKind::Link) {
        if (!leads_inside(path)) return false;
        if (reader.is_directory(entry->name)) pending.push_back(std::move(path));
      } else if (kind == platform::DirEntryKind::Directory) {
        pending.push_back(std::move(path));
      }
    }
  }
  return true;
}

}  // namespace vx::core::permit
