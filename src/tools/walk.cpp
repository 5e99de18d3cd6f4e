// The walk and its ignore rules.
#include "tools/walk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/dir_reader.h"
#include "platform/files.h"
#include "platform/text/unicode_space.h"
#include "platform/text/utf8.h"
#include "tools/args.h"
#include "tools/glob.h"

namespace vx::tools {
namespace {

// The most an ignore file or a git pointer is read for; a larger one (a sparse
// file of many gigabytes, say) is passed over as unreadable, as a pipe is.
constexpr std::size_t kIgnoreFileBytes = std::size_t{16} << 20;

std::optional<std::string> read_small_file(const std::string& path) {
  auto text = platform::read_file_text(path, kIgnoreFileBytes);
  if (!text) return std::nullopt;
  return std::move(*text);
}

// One allocation for the whole path: the walk makes two paths for every
// entry of the tree.
std::string join(std::string_view dir, std::string_view name) {
  std::string out;
  const bool slash = !dir.empty() && dir.back() != '/';
  out.reserve(dir.size() + slash + name.size());
  out.append(dir);
  if (slash) out.push_back('/');
  return out.append(name);
}

std::string parent_dir(const std::string& p) {
  size_t slash = p.find_last_of('/');
  if (slash == std::string::npos) return "";
  if (slash == 0) return "/";
  return p.substr(0, slash);
}

std::string absolute(const std::string& p) {
  if (!p.empty() && p[0] == '/') return normalize_path(p);
  char cwd[4096];
  if (!::getcwd(cwd, sizeof cwd)) return normalize_path(p);
  return normalize_path(std::string(cwd) + "/" + p);
}

std::string trim_text(std::string_view s) {
  return std::string(platform::trim_unicode_space_unchecked(s));
}

std::vector<std::string_view> split_slash(std::string_view s) {
  std::vector<std::string_view> out;
  size_t at = 0;
  for (;;) {
    size_t slash = s.find('/', at);
    out.push_back(
        s.substr(at, slash == std::string_view::npos ? std::string_view::npos : slash - at));
    if (slash == std::string_view::npos) return out;
    at = slash + 1;
  }
}

}  // namespace

std::vector<IgnoreRule> parse_ignore_lines(std::string_view text) {
  std::vector<IgnoreRule> rules;
  if (!platform::utf8_is_valid(text)) return rules;
  size_t at = 0;
  while (at <= text.size()) {
    size_t lf = text.find('\n', at);
    std::string_view line =
        text.substr(at, lf == std::string_view::npos ? std::string_view::npos : lf - at);
    at = lf == std::string_view::npos ? text.size() + 1 : lf + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    // Trailing white space goes; leading white space is part of the name.
    std::string_view trimmed = platform::trim_unicode_space_unchecked(line);
    if (!trimmed.empty())
      line = line.substr(0, static_cast<size_t>(trimmed.data() - line.data()) + trimmed.size());
    else
      line = {};
    if (line.empty() || line[0] == '#') continue;
    IgnoreRule r;
    if (line[0] == '!') {
      r.negated = true;
      line.remove_prefix(1);
      if (line.empty()) continue;
    }
    if (line.ends_with('/')) {
      r.directory_only = true;
      line.remove_suffix(1);
      if (line.empty()) continue;
    }
    if (line[0] == '/') {
      line.remove_prefix(1);
      if (line.empty()) continue;
      r.anchored = true;
    } else if (line.find('/') != std::string_view::npos) {
      r.anchored = true;
    }
    r.pattern = std::string(line);
    rules.push_back(std::move(r));
  }
  return rules;
}

void parse_outer_ignore_rules(ProjectWalk& walk, std::string_view text, const std::string& root,
                              const std::string& base_dir) {
  auto below = index_relative_dir(base_dir, root);
  if (!below) return;
  std::vector<std::string_view> root_comps;
  std::string_view rest(*below);
  while (!rest.empty()) {
    size_t slash = rest.find('/');
    root_comps.push_back(rest.substr(0, slash));
    rest.remove_prefix(slash + 1);
  }
  for (auto& r : parse_ignore_lines(text)) {
    if (!r.anchored) {
      walk.rules.push_back(std::move(r));
      continue;
    }
    auto pc = split_slash(r.pattern);
    size_t k = 0;
    bool keep = true;
    bool whole = false;
    for (; k < root_comps.size(); ++k) {
      if (k >= pc.size()) {
        keep = false;  // names a directory at or above the root
        break;
      }
      if (pc[k] == "**") {
        whole = true;
        break;
      }
      if (!glob_match(pc[k], root_comps[k])) {
        keep = false;
        break;
      }
    }
    if (!keep) continue;
    if (whole) {
      for (auto c : root_comps) r.prefix.append(c).append("/");
      walk.rules.push_back(std::move(r));
      continue;
    }
    if (k >= pc.size()) continue;
    std::string remaining;
    for (size_t i = k; i < pc.size(); ++i) {
      if (i > k) remaining += '/';
      remaining.append(pc[i]);
    }
    r.pattern = std::move(remaining);
    r.base = 0;
    walk.rules.push_back(std::move(r));
  }
}

bool list_walk_names(const std::string& dir, const std::string& relative_prefix, bool git_files,
                     std::vector<WalkName>& entries, std::vector<IgnoreRule>& rules) {
  // The directory's .gitignore is opened only when the listing holds one:
  // most directories have none, and each open that fails is a call of its own.
  bool has_gitignore = false;
  platform::DirReader reader(dir);
  if (!reader.opened()) return false;
  const size_t first = entries.size();
  while (const std::optional<platform::DirEntry> e = reader.next()) {
    const std::string_view name = e->name;
    has_gitignore = has_gitignore || name == ".gitignore";
    if (name == ".git" || name == ".svn" || name == ".hg") continue;
    if (!platform::utf8_is_valid(name)) continue;
    platform::DirEntryKind kind = e->kind;
    if (kind == platform::DirEntryKind::Unknown) {
      struct stat st;
      if (::lstat(join(dir, name).c_str(), &st) < 0) continue;
      kind = S_ISLNK(st.st_mode)   ? platform::DirEntryKind::Link
             : S_ISDIR(st.st_mode) ? platform::DirEntryKind::Directory
             : S_ISREG(st.st_mode) ? platform::DirEntryKind::File
                                   : platform::DirEntryKind::Other;
    }
    if (kind == platform::DirEntryKind::Link) continue;
    entries.push_back({std::string(name), kind == platform::DirEntryKind::Directory,
                       kind == platform::DirEntryKind::File});
  }
  if (git_files && has_gitignore) {
    if (auto text = read_small_file(join(dir, ".gitignore"))) {
      for (auto& r : parse_ignore_lines(*text)) {
        r.base = relative_prefix.size();
        rules.push_back(std::move(r));
      }
    }
  }
  // One directory's entries share their prefix: their order is their names'.
  std::sort(entries.begin() + static_cast<long>(first), entries.end(),
            [](const WalkName& a, const WalkName& b) { return a.name < b.name; });
  return true;
}

bool list_walk_dir(const std::string& dir, const std::string& relative_prefix, bool git_files,
                   std::vector<WalkEntry>& entries, std::vector<IgnoreRule>& rules) {
  std::vector<WalkName> names;
  if (!list_walk_names(dir, relative_prefix, git_files, names, rules)) return false;
  entries.reserve(entries.size() + names.size());
  for (WalkName& n : names) {
    std::string relative;
    relative.reserve(relative_prefix.size() + n.name.size());
    relative.append(relative_prefix).append(n.name);
    entries.push_back({join(dir, n.name), std::move(relative), n.directory, n.regular});
  }
  return true;
}

void enter_walk_dir(ProjectWalk& walk, const std::string& dir, const std::string& relative_prefix) {
  ProjectWalk::Frame frame;
  frame.rules_before = walk.rules.size();
  if (!list_walk_dir(dir, relative_prefix, walk.git_files, frame.entries, walk.rules)) return;
  walk.frames.push_back(std::move(frame));
}

ProjectWalk load_git_excludes(const std::string& root_in, bool git_files) {
  ProjectWalk walk;
  walk.git_files = git_files;
  std::string root = absolute(root_in);
  if (git_files) {
    std::vector<std::string> chain;
    std::string top;
    for (std::string cur = root;;) {
      chain.push_back(cur);
      struct stat st;
      if (::stat(join(cur, ".git").c_str(), &st) == 0) {
        top = cur;
        break;
      }
      if (cur == "/" || cur.empty()) break;
      cur = parent_dir(cur);
    }
    if (!top.empty()) {
      std::string dotgit = join(top, ".git");
      std::string gitdir;
      struct stat st;
      if (::stat(dotgit.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        gitdir = dotgit;
      } else if (auto text = read_small_file(dotgit); text && text->starts_with("gitdir:")) {
        std::string g = trim_text(std::string_view(*text).substr(7));
        gitdir = g.starts_with('/') ? g : join(top, g);
        if (auto common = read_small_file(join(gitdir, "commondir"))) {
          std::string c = trim_text(*common);
          gitdir = c.starts_with('/') ? c : join(gitdir, c);
        }
      }
      if (!gitdir.empty()) {
        if (auto ex = read_small_file(join(gitdir, "info/exclude")))
          parse_outer_ignore_rules(walk, *ex, root, top);
      }
      // From the top down to the root's parent.
      for (size_t i = chain.size(); i-- > 1;) {
        if (auto gi = read_small_file(join(chain[i], ".gitignore")))
          parse_outer_ignore_rules(walk, *gi, root, chain[i]);
      }
    }
  }
  enter_walk_dir(walk, root, "");
  if (walk.frames.empty()) {
    struct stat st;
    if (::stat(root.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      size_t slash = root.find_last_of('/');
      walk.single_file =
          WalkEntry{root, slash == std::string::npos ? root : root.substr(slash + 1), false, true};
    }
  }
  return walk;
}

bool ignore_rule_matches(const IgnoreRule& r, std::string_view rel, bool directory) {
  if (r.directory_only && !directory) return false;
  if (!r.prefix.empty()) {
    std::string full = r.prefix + std::string(rel);
    return glob_match(r.pattern, full);
  }
  std::string_view s = rel.substr(std::min(r.base, rel.size()));
  if (r.anchored)
    return glob_match(r.pattern, s) ||
           (s.size() > r.pattern.size() && s.starts_with(r.pattern) && s[r.pattern.size()] == '/');
  size_t slash = s.find_last_of('/');
  return glob_match(r.pattern, slash == std::string_view::npos ? s : s.substr(slash + 1));
}

bool is_ignored(const std::vector<IgnoreRule>& rules, std::string_view rel, bool directory) {
  for (size_t i = rules.size(); i-- > 0;)
    if (ignore_rule_matches(rules[i], rel, directory)) return !rules[i].negated;
  return false;
}

std::optional<WalkEntry> next_walked_file(ProjectWalk& walk) {
  if (walk.single_file) {
    auto f = std::move(*walk.single_file);
    walk.single_file.reset();
    walk.frames.clear();
    return f;
  }
  while (!walk.frames.empty()) {
    auto& frame = walk.frames.back();
    if (frame.cursor >= frame.entries.size()) {
      walk.rules.resize(frame.rules_before);
      walk.frames.pop_back();
      continue;
    }
    WalkEntry entry = std::move(frame.entries[frame.cursor++]);
    if (is_ignored(walk.rules, entry.relative_path, entry.directory)) continue;
    if (entry.directory) {
      enter_walk_dir(walk, entry.full_path, entry.relative_path + "/");
      continue;
    }
    return entry;
  }
  return std::nullopt;
}

int open_source_file(const std::string& path, size_t& size) {
  return open_source_file_at(AT_FDCWD, path.c_str(), size);
}

int open_source_file_at(int dir_fd, const char* path, size_t& size, bool bounded) {
  int fd = open_listed_file_at(dir_fd, path);
  if (fd < 0) return -1;
  if (!source_file_size(fd, size, bounded)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int open_listed_file_at(int dir_fd, const char* path) {
  return ::openat(dir_fd, path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
}

bool source_file_size(int fd, size_t& size, bool bounded) {
  struct stat st;
  if (::fstat(fd, &st) < 0 || !S_ISREG(st.st_mode) ||
      (bounded && static_cast<uint64_t>(st.st_size) > kMostSourceBytes))
    return false;
  size = static_cast<size_t>(st.st_size);
  return true;
}

namespace {

std::atomic<FileRead> g_file_read{nullptr};

ssize_t file_read(int fd, void* data, size_t size) {
  const FileRead read = g_file_read.load(std::memory_order_relaxed);
  return read ? read(fd, data, size) : ::read(fd, data, size);
}

}  // namespace

void set_file_read_for_tests(FileRead read) {
  g_file_read.store(read);
}

size_t read_once(int fd, char* data, size_t size) {
  for (;;) {
    ssize_t r = file_read(fd, data, size);
    if (r < 0 && errno == EINTR) continue;
    return r < 0 ? 0 : static_cast<size_t>(r);
  }
}

size_t read_fully(int fd, char* data, size_t size) {
  size_t got = 0;
  while (got < size) {
    ssize_t r = file_read(fd, data + got, size - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  return got;
}

bool starts_as_text(std::string_view start) {
  return !std::memchr(start.data(), 0, std::min<size_t>(start.size(), 8192));
}

bool read_source_file(const std::string& path, std::string& buffer) {
  buffer.clear();
  size_t size = 0;
  const int fd = open_source_file(path, size);
  if (fd < 0) return false;
  // The bytes are read straight into the buffer, not zeroed first: the index
  // build reads every file of the tree through here.
  buffer.resize_and_overwrite(size, [&](char* data, size_t) { return read_fully(fd, data, size); });
  ::close(fd);
  return starts_as_text(buffer);
}

}  // namespace vx::tools
