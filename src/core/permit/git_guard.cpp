// The git discard guard.
#include "core/permit/git_guard.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "core/child_env.h"
#include "core/permit/path_text.h"
#include "core/permit/paths.h"
#include "core/permit/shell.h"
#include "platform/program_path.h"
#include "platform/text/text.h"
#include "platform/text/unicode_space.h"
#include "platform/text/utf8.h"

namespace vx::core::permit {

void neutralise_git_environment(platform::Environment& env) {
  for (const char* name :
       {"GIT_CONFIG_PARAMETERS", "GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE",
        "GIT_OBJECT_DIRECTORY", "GIT_ALTERNATE_OBJECT_DIRECTORIES", "GIT_COMMON_DIR", "GIT_CONFIG",
        "GIT_CONFIG_GLOBAL", "GIT_CONFIG_SYSTEM", "GIT_EXTERNAL_DIFF", "GIT_PAGER", "GIT_EDITOR",
        "GIT_SSH", "GIT_SSH_COMMAND", "GIT_ASKPASS"}) {
    env.unset(name);
  }
  // Configuration given through the environment outranks every file. An
  // empty diff.external is not "off": git then fails every diff trying to run
  // the empty command, so it is left alone; GIT_EXTERNAL_DIFF is removed above.
  const std::pair<const char*, const char*> kSettings[] = {
      {"core.fsmonitor", "false"},
      {"core.hooksPath", "/dev/null"},
      {"safe.bareRepository", "explicit"},
      {"core.pager", "cat"},
  };
  env.set("GIT_CONFIG_COUNT", std::to_string(std::size(kSettings)));
  for (std::size_t i = 0; i < std::size(kSettings); ++i) {
    env.set(fmt::format("GIT_CONFIG_KEY_{}", i), kSettings[i].first);
    env.set(fmt::format("GIT_CONFIG_VALUE_{}", i), kSettings[i].second);
  }
  env.set("GIT_PAGER", "cat");
  env.set("GIT_TERMINAL_PROMPT", "0");
}

std::optional<std::string> find_program(std::string_view name) {
  // Only absolute PATH entries: with "." or "bin" in PATH the project's own
  // ./git would run, unconfined, while the engine is still deciding a call.
  const char* path = std::getenv("PATH");
  return platform::find_in_path(name, path != nullptr ? path : "/usr/bin:/bin");
}

bool line_runs_git(std::string_view line) {
  auto segs = split_command_line(line);
  if (!segs) return true;
  for (const auto& seg : *segs) {
    auto words = shell_words(strip_command_prefix(seg, true));
    if (!words.empty() && command_base_name(words[0]) == "git") return true;
  }
  return false;
}

std::optional<std::vector<std::string>> run_git_status(const std::string& dir,
                                                       const std::vector<std::string>& pathspecs) {
  platform::SpawnSpec spec;
  auto program = find_program("git");
  if (!program) return std::nullopt;
  spec.program = *program;
  spec.args = {"-C",          dir,
               "-c",          "core.fsmonitor=false",
               "-c",          "core.hooksPath=/dev/null",
               "-c",          "diff.external=",
               "status",      "--porcelain",
               "--no-renames"};
  if (!pathspecs.empty()) {
    spec.args.push_back("--");
    spec.args.insert(spec.args.end(), pathspecs.begin(), pathspecs.end());
  }
  spec.env = scrubbed_child_env();
  neutralise_git_environment(spec.env);
  spec.in = platform::Stdio::Null;
  spec.err = platform::Stdio::Null;
  platform::RunOptions opts;
  opts.timeout = std::chrono::seconds(30);
  auto r = platform::run_process(spec, opts);
  if (!r || !r->exited() || r->code() != 0) return std::nullopt;
  std::string text = platform::utf8_lossy(r->out);
  std::vector<std::string> lines;
  std::size_t i = 0;
  while (i < text.size()) {
    auto nl = text.find('\n', i);
    if (nl == std::string::npos) nl = text.size();
    std::string line = text.substr(i, nl - i);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    i = nl + 1;
  }
  return lines;
}

namespace {

bool sequential_line(std::string_view line) {
  std::size_t word_at = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (std::size_t e = comment_end(line, i, word_at); e != i) {
      i = e - 1;
      continue;
    }
    if (c == '\\') {
      ++i;
    } else if (c == '|' || c == '(' || c == ')' || c == '`') {
      return false;
    } else if (c == '&') {
      bool pair = (i + 1 < line.size() && line[i + 1] == '&');
      bool redir = i > 0 && (line[i - 1] == '<' || line[i - 1] == '>');
      if (pair) {
        word_at = ++i + 1;
      } else if (!redir) {
        return false;
      }
    } else if (c == '\'' || c == '"') {
      auto e = line.find(c, i + 1);
      if (e == std::string_view::npos) return false;
      if (c == '"' && line.substr(i, e - i).find('$') != std::string_view::npos) return false;
      i = e;
    }
  }
  return true;
}

bool is_directory_at(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

struct Discard {
  std::string git_dir;
  bool untracked = false;
  std::vector<std::string> pathspecs;
};

std::optional<Discard> discarding(const std::vector<std::string>& words, const std::string& d) {
  if (words.empty() || command_base_name(words[0]) != "git") return std::nullopt;
  if (words[0] != "git" && !words[0].ends_with("/git")) return std::nullopt;
  std::string g = d;
  std::size_t i = 1;
  for (; i < words.size(); ++i) {
    const auto& w = words[i];
    if (w == "-C") {
      if (i + 1 < words.size()) g = join_path(g, words[++i]);
      continue;
    }
    if (w == "-c" || w == "--git-dir" || w == "--work-tree" || w == "--namespace" ||
        w == "--config-env" || w == "--super-prefix") {
      ++i;
      continue;
    }
    if (w.starts_with('-')) continue;
    break;
  }
  if (i >= words.size()) return std::nullopt;
  const std::string& sub = words[i];
  std::vector<std::string> rest(words.begin() + static_cast<std::ptrdiff_t>(i) + 1, words.end());
  auto has = [&](std::initializer_list<std::string_view> l) {
    for (const auto& w : rest) {
      for (auto x : l) {
        if (w == x) return true;
      }
    }
    return false;
  };
  Discard out{g, false, {}};
  enum class Mode { None, Restore, Checkout } mode = Mode::None;
  if (sub == "reset") {
    if (!has({"--hard"})) return std::nullopt;
  } else if (sub == "switch") {
    if (!has({"-f", "--force", "--discard-changes"})) return std::nullopt;
  } else if (sub == "restore") {
    if (!rest.empty()) {
      if (has({"-S", "--staged"}) && !has({"-W", "--worktree"})) return std::nullopt;
      mode = Mode::Restore;
    }
  } else if (sub == "checkout") {
    if (rest.empty()) return std::nullopt;
    bool hit = has({".", "--force", "--", "-f"});
    for (const auto& w : rest) {
      if (w.starts_with(":/")) hit = true;
    }
    if (!hit) return std::nullopt;
    mode = Mode::Checkout;
  } else if (sub == "clean") {
    if (rest.empty()) return std::nullopt;
    bool forced = false, dry = false;
    for (const auto& w : rest) {
      bool group = w.size() >= 2 && w[0] == '-' && w[1] != '-';
      if (w == "--force" || (group && w.find('f') != std::string::npos)) forced = true;
      if (w == "--dry-run" || (group && w.find('n') != std::string::npos)) dry = true;
    }
    if (!forced || dry) return std::nullopt;
    out.untracked = true;
  } else {
    return std::nullopt;
  }
  if (mode != Mode::None) {
    // The options that take a value, as the manuals of git checkout and git restore list
    // them: a "--" that one of them takes is no end of the options.
    static constexpr std::string_view kRestoreValued[] = {"--source", "--conflict",
                                                          "--pathspec-from-file"};
    static constexpr std::string_view kCheckoutValued[] = {"--orphan", "--conflict",
                                                           "--pathspec-from-file"};
    const std::size_t end = mode == Mode::Restore ? options_end(rest, "s", kRestoreValued)
                                                  : options_end(rest, "bB", kCheckoutValued);
    bool whole = false;
    for (std::size_t k = 0; k < rest.size(); ++k) {
      const auto& w = rest[k];
      // git takes a long option by any unambiguous prefix.
      const std::string_view name = std::string_view(w).substr(0, w.find('='));
      if (name.size() >= 3 && std::string_view("--pathspec-from-file").starts_with(name)) {
        whole = true;
      }
      if (k > end) {
        out.pathspecs.push_back(w);
      } else if (k < end && mode == Mode::Checkout && w == ".") {
        // `.` is the directory the command runs in, not the whole tree: a changed file
        // elsewhere in the repository is not thrown away by it.
        out.pathspecs.push_back(w);
      } else if (k < end && mode == Mode::Restore) {
        if (value_follows(w, "s", kRestoreValued)) {
          ++k;
        } else if (w.empty() || w[0] != '-') {
          out.pathspecs.push_back(w);
        }
      }
    }
    for (const auto& p : out.pathspecs) {
      if (p.starts_with(':') || p.starts_with('~') || p.find('$') != std::string::npos ||
          p.find('`') != std::string::npos) {
        whole = true;
      }
    }
    if (whole) out.pathspecs.clear();
  }
  return out;
}

std::string refusal_text(std::string_view segment, const std::vector<std::string>& paths) {
  std::size_t n = paths.size();
  std::string t = fmt::format("`{}` would throw away uncommitted work in {} file{}: ",
                              platform::trim_unicode_space(segment), n, n == 1 ? "" : "s");
  for (std::size_t i = 0; i < n && i < 10; ++i) {
    if (i > 0) t += ", ";
    t += paths[i];
  }
  if (n > 10) t += fmt::format(" and {} more", n - 10);
  t += " — commit it or put it aside (`git stash push -u`) first, or leave the discarding to the "
       "human";
  if (!platform::is_terminal_safe(t)) {
    std::string safe;
    platform::push_terminal_safe(t, safe);
    return safe;
  }
  return t;
}

}  // namespace

std::optional<std::string> guard_git_discard(std::string_view line, std::string_view project_root,
                                             GitStatusRunner runner) {
  auto segs = split_command_line(line);
  if (!segs) return std::nullopt;
  bool sequential = sequential_line(line);
  std::vector<std::string> dirs{std::string(project_root)};
  for (const auto& seg : *segs) {
    auto words = shell_words(strip_command_prefix(seg, true));
    if (words.size() == 2 && words[0] == "cd") {
      const auto& x = words[1];
      bool plain = !x.empty() && x[0] != '-' && x[0] != '~' && x.find('$') == std::string::npos &&
                   x.find('`') == std::string::npos;
      if (plain) {
        std::string nd = join_path(dirs.back(), x);
        if (is_directory_at(nd)) {
          if (sequential) {
            dirs = {nd};
          } else if (std::none_of(dirs.begin(), dirs.end(),
                                  [&](const std::string& d) { return path_equal(d, nd); })) {
            dirs.push_back(nd);
          }
          continue;
        }
      }
    }
    for (const auto& d : dirs) {
      auto disc = discarding(words, d);
      if (!disc) continue;
      auto lines = runner(disc->git_dir, disc->pathspecs);
      if (!lines) continue;
      std::vector<std::string> paths;
      for (const auto& l : *lines) {
        if (l.size() < 4) continue;
        bool untracked = l.starts_with("??");
        if (untracked != disc->untracked) continue;
        paths.push_back(l.substr(3));
      }
      if (!paths.empty()) return refusal_text(seg, paths);
    }
  }
  return std::nullopt;
}

}  // namespace vx::core::permit
