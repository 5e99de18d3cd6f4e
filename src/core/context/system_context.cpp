// The person's and the project's rules, the skills index and the environment
// block of a session's system text.
#include "core/context/system_context.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "core/agent_session.h"
#include "core/session/store.h"
#include "core/toolset/table.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/path_parts.h"
#include "platform/text/strings.h"
#include "platform/unique_fd.h"
#include "platform/text/utf8.h"

namespace vx::core {
namespace {

constexpr size_t kRulesFileLimit = 32768;
// A rules file is read whole to be checked as text before it is cut; one past
// this is skipped as unreadable, so a huge or sparse file is never read.
constexpr size_t kRulesFileReadBytes = size_t{4} << 20;
constexpr size_t kSkillHeadLimit = 2048;
constexpr size_t kListingLimit = 50;

std::string join_path(std::string_view dir, std::string_view name) {
  std::string p(dir);
  if (p.empty() || p.back() != '/') p += '/';
  p += name;
  return p;
}

bool is_regular(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A character below U+0020 or in U+007F..U+009F, in valid UTF-8.
bool control_at(std::string_view t, size_t i, size_t& width) {
  auto c = static_cast<unsigned char>(t[i]);
  width = 1;
  if (c < 0x20 || c == 0x7F) return true;
  if (c == 0xC2 && i + 1 < t.size()) {
    auto d = static_cast<unsigned char>(t[i + 1]);
    width = 2;
    return d >= 0x80 && d <= 0x9F;
  }
  return false;
}

bool has_control_char(std::string_view t) {
  size_t w = 1;
  for (size_t i = 0; i < t.size(); i += w)
    if (control_at(t, i, w)) return true;
  return false;
}

// Whether `dir` lies at or below `root`, by path components.
bool inside(std::string_view dir, std::string_view root) {
  auto d = platform::path_components(dir);
  auto r = platform::path_components(root);
  return r.size() <= d.size() && std::equal(r.begin(), r.end(), d.begin());
}

// The directory's entry names (without "." and ".."), or none when it cannot be listed.
std::optional<std::vector<std::string>> list_names(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return std::nullopt;
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    names.emplace_back(n);
  }
  ::closedir(d);
  return names;
}

// Drops a UTF-8 sequence left incomplete at the end of the bytes.
void drop_incomplete_tail(std::string& bytes) {
  size_t n = bytes.size();
  size_t lead = n;
  for (size_t back = 1; back <= 4 && back <= n; ++back) {
    auto c = static_cast<unsigned char>(bytes[n - back]);
    if ((c & 0xC0) != 0x80) {
      lead = n - back;
      break;
    }
  }
  if (lead == n) return;
  auto c = static_cast<unsigned char>(bytes[lead]);
  size_t want = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 4;
  if (n - lead < want) bytes.resize(lead);
}

void set_part(AgentSession& s, std::string_view name, uint64_t size, bool grow) {
  for (auto& [part, bytes] : s.conversation.system_parts) {
    if (part != name) continue;
    bytes = grow ? bytes + size : size;
    return;
  }
}

std::string skills_text(const SkillState& state, std::string_view working_dir) {
  std::string text =
      "\n\n# Skills\n\nRead a skill's file if it suits the task. A path inside the file is "
      "relative to the file's own directory.\n";
  std::string wd_prefix = join_path(working_dir, "");
  for (const SkillIndexRow& row : state.rows) {
    std::string_view path = row.path;
    if (!working_dir.empty() && path.starts_with(wd_prefix)) path.remove_prefix(wd_prefix.size());
    text += fmt::format("\n- {} — {} ({})", replace_control_chars(row.name),
                        replace_control_chars(row.description), replace_control_chars(path));
  }
  return text;
}

}  // namespace

bool same_time(const FileTime& a, const FileTime& b) {
  bool a_known = a.nsec != kUnknownTime;
  bool b_known = b.nsec != kUnknownTime;
  if (!a_known || !b_known) return a_known == b_known;
  return a.sec == b.sec && a.nsec == b.nsec;
}

FileTime file_mtime(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {0, kUnknownTime};
  return {static_cast<int64_t>(st.st_mtim.tv_sec), static_cast<uint32_t>(st.st_mtim.tv_nsec)};
}

std::string replace_control_chars(std::string_view text) {
  if (!has_control_char(text)) return std::string(text);
  std::string out;
  out.reserve(text.size());
  size_t w = 1;
  for (size_t i = 0; i < text.size(); i += w) {
    if (control_at(text, i, w))
      out += ' ';
    else
      out.append(text.substr(i, w));
  }
  return out;
}

std::optional<FrontMatter> split_front_matter(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  size_t nl = text.find('\n');
  std::string_view first = text.substr(0, nl);
  if (nl != std::string_view::npos && first.ends_with('\r')) first.remove_suffix(1);
  if (first != "---") return std::nullopt;
  FrontMatter fm;
  if (nl == std::string_view::npos) return fm;
  std::string_view rest = text.substr(nl + 1);
  size_t line_start = 0;
  while (line_start <= rest.size()) {
    size_t end = rest.find('\n', line_start);
    std::string_view line = rest.substr(
        line_start, end == std::string_view::npos ? std::string_view::npos : end - line_start);
    while (!line.empty() && platform::is_space(line.back())) line.remove_suffix(1);
    if (line == "---") {
      fm.front = rest.substr(0, line_start);
      if (fm.front.ends_with('\n')) fm.front.remove_suffix(1);
      fm.closed = true;
      fm.body = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      return fm;
    }
    if (end == std::string_view::npos) break;
    line_start = end + 1;
  }
  fm.front = rest;
  return fm;
}

SkillEntry read_skill_file(const std::string& path, std::string dir_name) {
  SkillEntry e;
  e.path = path;
  e.dir_name = std::move(dir_name);
  e.mtime = file_mtime(path);
  // Opened as a regular file only: a pipe swapped in for SKILL.md must not
  // hold the session's thread.
  std::string bytes = platform::read_file_head(path, kSkillHeadLimit + 1).value_or(std::string());
  bool longer = bytes.size() > kSkillHeadLimit;
  if (longer) {
    bytes.resize(kSkillHeadLimit);
    drop_incomplete_tail(bytes);
  }
  std::string text = platform::utf8_lossy(bytes);
  std::string name;
  if (auto fm = split_front_matter(text); fm && (fm->closed || longer)) {
    std::string_view rest = fm->front;
    while (true) {
      size_t nl = rest.find('\n');
      std::string_view line = rest.substr(0, nl);
      if (size_t colon = line.find(':'); colon != std::string_view::npos) {
        std::string_view key = platform::trim_spaces(line.substr(0, colon));
        std::string_view value = platform::trim_spaces(line.substr(colon + 1));
        if (key == "name") name.assign(value);
        if (key == "description") e.description.assign(value);
      }
      if (nl == std::string_view::npos) break;
      rest.remove_prefix(nl + 1);
    }
  }
  e.name = name.empty() ? e.dir_name : std::move(name);
  return e;
}

std::vector<SkillEntry> scan_skill_root(const std::string& root) {
  std::vector<SkillEntry> out;
  auto names = list_names(root);
  if (!names) return out;
  for (const std::string& n : *names) {
    std::string file = join_path(join_path(root, n), "SKILL.md");
    if (is_regular(file)) out.push_back(read_skill_file(file, platform::utf8_lossy(n)));
  }
  std::sort(out.begin(), out.end(),
            [](const SkillEntry& a, const SkillEntry& b) { return a.name < b.name; });
  return out;
}

void rebuild_skill_index(SkillState& state) {
  struct Ref {
    const SkillEntry* entry;
    bool project;
  };
  std::vector<Ref> all;
  for (const SkillRoot& root : state.roots)
    for (const SkillEntry& e : root.entries) all.push_back({&e, root.project});
  std::stable_sort(all.begin(), all.end(), [](const Ref& a, const Ref& b) {
    if (a.entry->name != b.entry->name) return a.entry->name < b.entry->name;
    return a.project && !b.project;
  });
  state.rows.clear();
  state.project.clear();
  for (size_t i = 0; i < all.size(); ++i) {
    if (i > 0 && all[i].entry->name == all[i - 1].entry->name) continue;
    state.rows.push_back({all[i].entry->name, all[i].entry->description, all[i].entry->path});
    state.project.push_back(all[i].project ? 1 : 0);
  }
}

bool refresh_skills(SkillState& state) {
  bool changed = false;
  for (SkillRoot& root : state.roots) {
    FileTime now = file_mtime(root.path);
    if (!same_time(now, root.mtime)) {
      root.mtime = now;
      root.entries = scan_skill_root(root.path);
      changed = true;
      continue;
    }
    for (SkillEntry& e : root.entries) {
      FileTime t = file_mtime(e.path);
      bool unreadable = t.nsec == kUnknownTime;
      if (unreadable && e.mtime.nsec == kUnknownTime) continue;
      if (unreadable || !same_time(t, e.mtime)) {
        e = read_skill_file(e.path, e.dir_name);
        changed = true;
      }
    }
  }
  if (changed) rebuild_skill_index(state);
  return changed;
}

std::optional<std::string> find_rules_file(const std::string& dir) {
  for (std::string_view name : {"AGENTS.md", "CLAUDE.md"}) {
    std::string p = join_path(dir, name);
    if (is_regular(p)) return p;
  }
  return std::nullopt;
}

std::string read_rules_texts(const std::vector<std::string>& files) {
  std::string out;
  for (const std::string& f : files) {
    auto content = platform::read_file_text(f, kRulesFileReadBytes);
    if (!content || !platform::utf8_is_valid(*content)) continue;
    std::string_view body = *content;
    bool cut = body.size() > kRulesFileLimit;
    if (cut) {
      size_t at = kRulesFileLimit;
      while (at > 0 && (static_cast<unsigned char>(body[at]) & 0xC0) == 0x80) --at;
      body = body.substr(0, at);
    }
    if (!out.empty()) out += "\n\n";
    out += "# ";
    out += f;
    out += "\n\n";
    out += body;
    if (cut) out += "\n\n… file cut at the context limit …";
  }
  return out;
}

std::optional<std::string> find_repo_root(const std::string& dir) {
  std::filesystem::path p = std::filesystem::path(dir).lexically_normal();
  if (p.has_filename() == false && p.has_parent_path() && p != p.root_path()) p = p.parent_path();
  while (true) {
    struct stat st {};
    if (::lstat((p / ".git").c_str(), &st) == 0) return p.string();
    std::filesystem::path parent = p.parent_path();
    if (parent == p || parent.empty()) return std::nullopt;
    p = std::move(parent);
  }
}

RulesTexts collect_rules_files(const std::optional<std::string>& person_dir,
                               const std::string& working_dir) {
  RulesTexts out;
  out.repo_root = find_repo_root(working_dir);
  std::string root = out.repo_root.value_or(working_dir);
  std::vector<std::string> project;
  std::filesystem::path dir = std::filesystem::path(working_dir).lexically_normal();
  if (!dir.has_filename() && dir.has_parent_path() && dir != dir.root_path())
    dir = dir.parent_path();
  while (inside(dir.string(), root)) {
    if (auto f = find_rules_file(dir.string())) project.push_back(std::move(*f));
    std::filesystem::path parent = dir.parent_path();
    if (parent == dir || parent.empty()) break;
    dir = std::move(parent);
  }
  std::reverse(project.begin(), project.end());
  if (person_dir) {
    if (auto f = find_rules_file(*person_dir)) {
      bool also_project = std::any_of(project.begin(), project.end(), [&](const std::string& p) {
        return platform::paths_equal(p, *f);
      });
      if (!also_project) out.person = read_rules_texts({*f});
    }
  }
  out.project = read_rules_texts(project);
  return out;
}

std::string directory_listing(const std::string& dir) {
  auto names = list_names(dir);
  if (!names) return "unreadable";
  std::vector<std::string> shown;
  for (std::string& n : *names) {
    if (n == ".git" || !platform::utf8_is_valid(n) || has_control_char(n)) continue;
    struct stat st {};
    if (::stat(join_path(dir, n).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) n += '/';
    shown.push_back(std::move(n));
  }
  if (shown.empty()) return "empty";
  std::sort(shown.begin(), shown.end());
  std::string out;
  for (size_t i = 0; i < shown.size() && i < kListingLimit; ++i) {
    if (i > 0) out += ", ";
    out += shown[i];
  }
  if (shown.size() > kListingLimit) out += fmt::format(", … {} more", shown.size() - kListingLimit);
  return out;
}

std::string environment_block(const std::string& working_dir,
                              const std::optional<std::string>& repo_root, int64_t wall_ns) {
  constexpr int64_t kDayNs = int64_t{86400} * 1'000'000'000;
  int64_t days = wall_ns < 0 ? 0 : wall_ns / kDayNs;
  int64_t year = 1970;
  unsigned month = 1, day = 1;
  session::civil_from_days(days, year, month, day);
  std::string repo = repo_root ? "yes, its root is " + *repo_root : std::string("no");
  return fmt::format(
      "<env>\nWorking directory: {}\nIn it at the start (one level): {}\nGit repository: "
      "{}\nPlatform: linux\nToday's date: {:04}-{:02}-{:02}\n</env>",
      working_dir, directory_listing(working_dir), repo, year, month, day);
}

void assemble_context(AgentSession& s) {
  if (s.services.context_request) {
    ContextRequest req = std::move(*s.services.context_request);
    s.services.context_request.reset();
    RulesTexts rules = collect_rules_files(req.rules_dir, s.tooling.working_dir);
    std::string block;
    if (!rules.person.empty()) {
      block += "\n\n";
      block += rules.person;
      set_part(s, "your rules", rules.person.size(), false);
    }
    if (!rules.project.empty()) {
      block += "\n\n";
      block += rules.project;
      set_part(s, "the project's rules", rules.project.size(), false);
    }
    if (!req.skill_roots.empty()) {
      auto state = std::make_shared<SkillState>();
      for (size_t i = 0; i < req.skill_roots.size(); ++i) {
        SkillRoot root;
        root.path = req.skill_roots[i];
        root.project = i + 1 == req.skill_roots.size();
        root.mtime = file_mtime(root.path);
        root.entries = scan_skill_root(root.path);
        state->roots.push_back(std::move(root));
      }
      rebuild_skill_index(*state);
      if (!state->rows.empty()) {
        std::string text = skills_text(*state, s.tooling.working_dir);
        set_part(s, "skills", text.size(), true);
        block += text;
      }
      s.services.skill_state = std::move(state);
    }
    insert_index_section(s.conversation.system, req.insert_at, block);
    const platform::Clock& clock =
        s.services.clock_for_tests ? *s.services.clock_for_tests : platform::system_clock();
    if (!s.conversation.system.empty()) s.conversation.system += "\n\n";
    s.conversation.system +=
        environment_block(s.tooling.working_dir, rules.repo_root, clock.wall_ns());
  }
}

void arm_system_context(AgentSession& s, std::string working_dir,
                        const std::optional<std::string>& config_dir, size_t rules_offset) {
  ContextRequest req;
  if (config_dir) req.skill_roots.push_back(join_path(*config_dir, "skills"));
  req.skill_roots.push_back(join_path(join_path(working_dir, ".vexmoor"), "skills"));
  req.rules_dir = config_dir;
  req.insert_at = rules_offset;
  s.tooling.working_dir = std::move(working_dir);
  s.services.context_request = std::move(req);
  for (std::string_view name : {"your rules", "the project's rules", "skills"})
    if (std::none_of(s.conversation.system_parts.begin(), s.conversation.system_parts.end(),
                     [&](const auto& part) { return part.first == name; }))
      s.conversation.system_parts.emplace_back(std::string(name), 0);
  s.services.assemble_context = [](AgentSession& session) { assemble_context(session); };
}

}  // namespace vx::core
